// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Test service host: registers the services named on its command line, prints "ready" and
// serves them until killed.
//   test_service_host KIND NAME DESCRIPTOR [KIND NAME DESCRIPTOR ...]
// KIND "echo" replies with exactly the data parcel it was sent; "code" replies with the
// transaction's code as an int32; "fail" fails every transaction, its descriptor query
// included; "bounce" takes an interface token, a depth, the name of another bounce service
// and a pause, and unless the depth is 0 calls that service from inside the call with the
// depth less one and its own name, so that two of them call each other back and forth; at
// depth 0 it prints "bottom", pauses (ms) and replies 0, and every other call replies what
// its inner call replied plus one. A NAME "repeat:COUNT:TEXT" stands for TEXT repeated to
// COUNT bytes, for names longer than one command-line argument may be.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <binder/Binder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "echo_service.h"

using namespace android;
using tavrin_test::EchoService;

namespace {

class CodeService : public BBinder {
public:
    using BBinder::BBinder;

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override
    {
        if (code == INTERFACE_TRANSACTION)
            return BBinder::onTransact(code, data, reply, flags);
        return reply->writeInt32(static_cast<int32_t>(code));
    }
};

class FailingService : public BBinder {
public:
    using BBinder::BBinder;

protected:
    status_t onTransact(uint32_t, const Parcel&, Parcel*, uint32_t) override { return FAILED_TRANSACTION; }
};

class BounceService : public BBinder {
public:
    BounceService(const String16& descriptor, const String16& name) : BBinder(descriptor), name_(name) {}

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override
    {
        if (code == INTERFACE_TRANSACTION)
            return BBinder::onTransact(code, data, reply, flags);
        if (!data.enforceInterface(getInterfaceDescriptor()))
            return BAD_TYPE;
        int32_t depth = data.readInt32();
        String16 other = data.readString16();
        int32_t pause = data.readInt32();
        if (depth <= 0) {
            printf("bottom\n");
            fflush(stdout);
            usleep(static_cast<useconds_t>(pause) * 1000);
            return reply->writeInt32(0);
        }
        sp<IBinder> next = defaultServiceManager()->checkService(other);
        if (!next)
            return DEAD_OBJECT;
        Parcel inner, answer;
        inner.writeInterfaceToken(getInterfaceDescriptor());
        inner.writeInt32(depth - 1);
        inner.writeString16(name_);
        inner.writeInt32(pause);
        status_t ret = next->transact(code, inner, &answer, 0);
        if (ret != OK)
            return ret;
        return reply->writeInt32(answer.readInt32() + 1);
    }

private:
    String16 name_;
};

std::string expand(const char* name)
{
    unsigned long count;
    int used;
    if (sscanf(name, "repeat:%lu:%n", &count, &used) != 1 || name[used] == '\0')
        return name;
    std::string text;
    while (text.size() < count)
        text += name + used;
    text.resize(count);
    return text;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 4 || (argc - 1) % 3 != 0) {
        fprintf(stderr, "usage: %s KIND NAME DESCRIPTOR ...\n", argv[0]);
        return 2;
    }
    sp<IServiceManager> sm = defaultServiceManager();
    if (!sm) {
        fprintf(stderr, "no service manager\n");
        return 1;
    }
    for (int i = 1; i + 2 < argc; i += 3) {
        String16 descriptor(argv[i + 2]);
        sp<IBinder> service;
        if (strcmp(argv[i], "echo") == 0)
            service = std::make_shared<EchoService>(descriptor);
        else if (strcmp(argv[i], "code") == 0)
            service = std::make_shared<CodeService>(descriptor);
        else if (strcmp(argv[i], "fail") == 0)
            service = std::make_shared<FailingService>(descriptor);
        String16 name(expand(argv[i + 1]).c_str());
        if (strcmp(argv[i], "bounce") == 0)
            service = std::make_shared<BounceService>(descriptor, name);
        status_t ret = service ? sm->addService(name, service) : BAD_VALUE;
        if (ret != OK) {
            fprintf(stderr, "cannot register %s %s (%d)\n", argv[i], argv[i + 1], ret);
            return 1;
        }
    }
    printf("ready\n");
    fflush(stdout);
    return ProcessState::self().joinThreadPool() == DEAD_OBJECT ? 0 : 1;
}
