// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// BpBinder: a reference to a binder object of another process, named by its handle.
#pragma once

#include <binder/IBinder.h>

namespace android {

class BpBinder : public IBinder {
public:
    explicit BpBinder(uint32_t handle) : handle_(handle) {}

    // Fails with DEAD_OBJECT once the object's process is gone.
    status_t transact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0) override;
    BpBinder* remoteBinder() override { return this; }
    uint32_t handle() const { return handle_; }

private:
    uint32_t handle_;
};

} // namespace android
