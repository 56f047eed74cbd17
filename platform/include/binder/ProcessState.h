// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// ProcessState: this process's connection to the service manager, which carries every
// transaction, and the local objects that other processes reach through it.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>

#include <binder/IBinder.h>
#include <utils/Errors.h>

namespace android {

// One thread per process talks binder: the state is not locked.
class ProcessState {
public:
    static ProcessState& self();

    // Connects once; 0 or a negative errno (-ECONNREFUSED, -ENOENT when none listens, -EPERM
    // when the rendezvous folder is not private to this user, -EMFILE or -ENOMEM when the
    // manager refused the connection at one of its bounds). The socket never takes one of
    // the standard streams' descriptors. After a failed transfer or a frame that cannot be
    // taken, the connection is dropped and every later call fails with DEAD_OBJECT.
    status_t open();
    status_t transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
    // Serves transactions to this process's objects until the connection ends.
    status_t joinThreadPool();

    // Used when references are flattened and unflattened.
    uint32_t publish(const sp<IBinder>& local);
    sp<IBinder> localObject(uint32_t number) const;
    sp<IBinder> proxyFor(uint32_t handle);

private:
    ProcessState() = default;
    ~ProcessState();
    status_t dispatch(uint32_t target, uint32_t code, uint32_t flags, uint32_t id, const Parcel& data);
    status_t fail(status_t error);

    int fd_ = -1;
    bool broken_ = false;
    // Published objects stay alive as long as the process: others may hold references to them.
    std::map<uint32_t, sp<IBinder>> locals_;
    std::map<uint32_t, std::weak_ptr<IBinder>> proxies_;
};

} // namespace android
