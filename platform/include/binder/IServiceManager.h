// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// IServiceManager: the registry of named services, and the way to reach it.
#pragma once

#include <vector>

#include <binder/IBinder.h>
#include <utils/String16.h>

namespace android {

class IServiceManager {
public:
    enum : uint32_t {
        CHECK_SERVICE_TRANSACTION = IBinder::FIRST_CALL_TRANSACTION,
        ADD_SERVICE_TRANSACTION,
        LIST_SERVICES_TRANSACTION,
    };

    // The descriptor of the service manager's interface.
    static const String16& descriptor();

    virtual ~IServiceManager();
    // Does not wait for the service to appear: an empty reference when none has that name.
    virtual sp<IBinder> checkService(const String16& name) const = 0;
    // Registers `service` under `name`. A name registered again keeps its place and takes the
    // new service, but only from the process that registered it: -EPERM for any other.
    virtual status_t addService(const String16& name, const sp<IBinder>& service) = 0;
    // Every registered name, in the order of registration.
    virtual std::vector<String16> listServices() = 0;
};

// The service manager at the rendezvous path (TAVRIN_BINDER_PATH, by default the socket
// "binder" in the user's runtime folder XDG_RUNTIME_DIR, or else in /tmp/tavrin-UID), or an
// empty reference when none is listening there.
sp<IServiceManager> defaultServiceManager();

} // namespace android
