// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A binder service that replies with exactly the data parcel it was sent, objects included;
// its descriptor query is answered as any service answers it.
#pragma once

#include <binder/Binder.h>
#include <binder/Parcel.h>

namespace tavrin_test {

class EchoService : public android::BBinder {
public:
    using android::BBinder::BBinder;

protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override
    {
        if (code == INTERFACE_TRANSACTION)
            return BBinder::onTransact(code, data, reply, flags);
        return reply->setIpcData(data.data(), data.dataSize(), data.objects().data(), data.objects().size());
    }
};

} // namespace tavrin_test
