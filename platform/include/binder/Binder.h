// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// BBinder: a binder object that lives in this process and answers transactions.
#pragma once

#include <binder/IBinder.h>
#include <utils/String16.h>

namespace android {

class BBinder : public IBinder {
public:
    explicit BBinder(const String16& descriptor = String16());

    // Runs onTransact and leaves the reply positioned at its start.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) final;
    const String16& getInterfaceDescriptor() const { return descriptor_; }
    BBinder* localBinder() override { return this; }

protected:
    // Answers INTERFACE_TRANSACTION with the descriptor; every other code is unknown.
    virtual status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);

private:
    String16 descriptor_;
};

} // namespace android
