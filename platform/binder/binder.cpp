// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// IBinder and BBinder: the local side of transactions.
#include <binder/Binder.h>

#include <binder/Parcel.h>

namespace android {

IBinder::~IBinder() = default;

BBinder::BBinder(const String16& descriptor) : descriptor_(descriptor) {}

status_t BBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    Parcel scratch;
    Parcel* out = reply ? reply : &scratch;
    data.setDataPosition(0);
    status_t ret = onTransact(code, data, out, flags);
    out->setDataPosition(0);
    return ret;
}

status_t BBinder::onTransact(uint32_t code, const Parcel& /*data*/, Parcel* reply, uint32_t /*flags*/)
{
    if (code != INTERFACE_TRANSACTION)
        return UNKNOWN_TRANSACTION;
    return reply->writeString16(descriptor_);
}

} // namespace android
