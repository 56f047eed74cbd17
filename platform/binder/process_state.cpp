// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// ProcessState: the connection to the service manager and the objects this process serves.
#include <binder/ProcessState.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <binder/BpBinder.h>
#include <binder/Parcel.h>

#include "wire.h"

namespace android {

ProcessState& ProcessState::self()
{
    static ProcessState state;
    return state;
}

ProcessState::~ProcessState()
{
    if (fd_ >= 0)
        ::close(fd_);
}

status_t ProcessState::open()
{
    if (fd_ >= 0)
        return OK;
    if (broken_)
        return DEAD_OBJECT;
    std::string path;
    status_t ret = wire::rendezvous_path(&path);
    if (ret != OK)
        return ret;
    sockaddr_un address;
    ret = wire::socket_address(path, &address);
    if (ret != OK)
        return ret;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    // Never one of the standard streams: with one of them closed, the program's own output
    // would go into the service manager's socket.
    if (fd <= STDERR_FILENO) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ret = -errno;
        ::close(fd);
        if (moved < 0)
            return ret;
        fd = moved;
    }
    ret = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0 ? -errno
                                                                                    : wire::receive_admission(fd);
    if (ret != OK) {
        ::close(fd);
        return ret;
    }
    fd_ = fd;
    return OK;
}

status_t ProcessState::fail(status_t error)
{
    // Whatever went wrong, the stream is out of step: no later frame could be trusted, and
    // the handles this process holds were given to this connection alone.
    ::close(fd_);
    fd_ = -1;
    broken_ = true;
    return error;
}

status_t ProcessState::transact(uint32_t handle, uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags)
{
    // Only synchronous transactions exist here.
    if (flags != 0)
        return BAD_VALUE;
    status_t ret = open();
    if (ret != OK)
        return ret;
    wire::frame_header header{};
    header.command = wire::kCommandTransaction;
    header.target = handle;
    header.code = code;
    // A parcel too large to send is refused before anything goes out.
    ret = wire::send_frame(fd_, header, data);
    if (ret == BAD_VALUE)
        return ret;
    if (ret != OK)
        return fail(ret);
    // Others may call into this process while it waits; those calls are served first.
    for (;;) {
        wire::Frame frame;
        ret = wire::receive_frame(fd_, &frame);
        if (ret != OK)
            return fail(ret);
        const wire::frame_header& h = frame.header;
        Parcel incoming;
        if (incoming.setIpcData(frame.data.data(), frame.data.size(), frame.objects.data(), frame.objects.size()) != OK)
            return fail(-EPROTO);
        if (h.command == wire::kCommandReply) {
            if (reply)
                *reply = incoming;
            return h.status;
        }
        ret = dispatch(h.target, h.code, h.flags, h.id, incoming);
        if (ret != OK)
            return fail(ret);
    }
}

status_t ProcessState::dispatch(uint32_t target, uint32_t code, uint32_t flags, uint32_t id, const Parcel& data)
{
    Parcel reply;
    status_t status = DEAD_OBJECT;
    if (sp<IBinder> local = localObject(target))
        status = local->transact(code, data, &reply, flags);
    wire::frame_header header{};
    header.command = wire::kCommandReply;
    header.status = status;
    header.id = id;
    return wire::send_frame(fd_, header, reply);
}

status_t ProcessState::joinThreadPool()
{
    status_t ret = open();
    while (ret == OK) {
        wire::Frame frame;
        ret = wire::receive_frame(fd_, &frame);
        if (ret != OK)
            return fail(ret);
        Parcel data;
        // The manager replies to nothing it did not forward, so a stray reply is a protocol fault.
        if (frame.header.command != wire::kCommandTransaction ||
            data.setIpcData(frame.data.data(), frame.data.size(), frame.objects.data(), frame.objects.size()) != OK)
            return fail(-EPROTO);
        ret = dispatch(frame.header.target, frame.header.code, frame.header.flags, frame.header.id, data);
        if (ret != OK)
            return fail(ret);
    }
    return ret;
}

uint32_t ProcessState::publish(const sp<IBinder>& local)
{
    for (const auto& [number, object] : locals_)
        if (object == local)
            return number;
    uint32_t number = static_cast<uint32_t>(locals_.size()) + 1;
    locals_[number] = local;
    return number;
}

sp<IBinder> ProcessState::localObject(uint32_t number) const
{
    auto it = locals_.find(number);
    return it == locals_.end() ? nullptr : it->second;
}

sp<IBinder> ProcessState::proxyFor(uint32_t handle)
{
    sp<IBinder> proxy = proxies_[handle].lock();
    if (!proxy) {
        proxy = std::make_shared<BpBinder>(handle);
        proxies_[handle] = proxy;
    }
    return proxy;
}

} // namespace android
