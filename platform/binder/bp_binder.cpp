// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// BpBinder: transactions to objects of other processes.
#include <binder/BpBinder.h>

#include <binder/ProcessState.h>

namespace android {

status_t BpBinder::transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    return ProcessState::self().transact(handle_, code, data, reply, flags);
}

} // namespace android
