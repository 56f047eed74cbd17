// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The client side of the service manager: requests sent to handle 0.
#include <binder/IServiceManager.h>

#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "wire.h"

namespace android {

namespace {

class BpServiceManager : public IServiceManager {
public:
    explicit BpServiceManager(const sp<IBinder>& remote) : remote_(remote) {}

    sp<IBinder> checkService(const String16& name) const override
    {
        Parcel data, reply;
        data.writeInterfaceToken(descriptor());
        data.writeString16(name);
        if (remote_->transact(CHECK_SERVICE_TRANSACTION, data, &reply) != OK)
            return nullptr;
        return reply.readStrongBinder();
    }

    status_t addService(const String16& name, const sp<IBinder>& service) override
    {
        Parcel data, reply;
        data.writeInterfaceToken(descriptor());
        data.writeString16(name);
        data.writeStrongBinder(service);
        return remote_->transact(ADD_SERVICE_TRANSACTION, data, &reply);
    }

    // One name per transaction, by index, until the manager has none: a listing of any
    // length fits the frames.
    std::vector<String16> listServices() override
    {
        std::vector<String16> names;
        for (int32_t index = 0; index < INT32_MAX; index++) {
            Parcel data, reply;
            data.writeInterfaceToken(descriptor());
            data.writeInt32(index);
            String16 name;
            if (remote_->transact(LIST_SERVICES_TRANSACTION, data, &reply) != OK || reply.readString16(&name) != OK)
                break;
            names.push_back(name);
        }
        return names;
    }

private:
    sp<IBinder> remote_;
};

} // namespace

const String16& IServiceManager::descriptor()
{
    static const String16 name("tavrin.os.IServiceManager");
    return name;
}

IServiceManager::~IServiceManager() = default;

sp<IServiceManager> defaultServiceManager()
{
    static sp<IServiceManager> manager;
    if (!manager && ProcessState::self().open() == OK)
        manager = std::make_shared<BpServiceManager>(ProcessState::self().proxyFor(wire::kManagerHandle));
    return manager;
}

} // namespace android
