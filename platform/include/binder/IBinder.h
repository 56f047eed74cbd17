// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// IBinder, the interface of every binder object, local or remote, and strong references to it.
#pragma once

#include <stdint.h>

#include <memory>

#include <utils/Errors.h>

namespace android {

// A strong reference: the object lives while one is held; an empty reference holds nothing.
template <typename T>
using sp = std::shared_ptr<T>;

class BBinder;
class BpBinder;
class Parcel;

class IBinder {
public:
    enum : uint32_t {
        FIRST_CALL_TRANSACTION = 0x00000001,
        LAST_CALL_TRANSACTION = 0x00ffffff,
        // The characters '_', 'N', 'T', 'F' packed from the high byte down.
        INTERFACE_TRANSACTION = (uint32_t('_') << 24) | (uint32_t('N') << 16) | (uint32_t('T') << 8) | uint32_t('F'),
    };

    virtual ~IBinder();

    // Sends one synchronous transaction and waits for its reply; flags must be 0.
    // Returns the status the receiving object gave, or a transport error.
    virtual status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) = 0;

    virtual BBinder* localBinder() { return nullptr; }
    virtual BpBinder* remoteBinder() { return nullptr; }
};

} // namespace android
