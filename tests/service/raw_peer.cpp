// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// RawPeer: frames written and read by hand on a socket to the service manager.
#include "raw_peer.h"

#include "monotonic_clock.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include <binder/IServiceManager.h>
#include <utils/String16.h>

namespace tavrin_test {

namespace {

// Reads exactly `count` bytes before the deadline; false on timeout, end of file or error.
bool read_exactly(int fd, uint8_t* bytes, size_t count, long long deadline)
{
    // The deadline is absolute, so a frame arriving in small pieces cannot stretch the wait. A
    // count of zero returns true without looking at the clock, which lets empty data or object
    // sections pass.
    while (count > 0) {
        long long left = deadline - now_ms();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        ssize_t got = recv(fd, bytes, count, MSG_DONTWAIT);
        // The socket can turn out empty even after poll reported it readable, so these errors go
        // back to poll with the time that is left.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

RawPeer::RawPeer(const std::string& rendezvous)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, rendezvous.c_str(), sizeof(address.sun_path) - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        return;
    // Whatever makes connect fail, fd_ ends up as -1, which the destructor reads as nothing to
    // close.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        close(fd_);
        fd_ = -1;
    }
}

// Consumes the first frame on the connection once, so that later reads start at the frame after
// it. A failed read leaves admission_taken_ unset.
bool RawPeer::take_admission(int timeout_ms)
{
    if (admission_taken_)
        return true;
    RawFrame first;
    if (!read_frame(&first, timeout_ms))
        return false;
    admission_taken_ = true;
    // A reply with id 0 yields its status word, so words[4] of -1 gives -1. Any other first frame
    // is still consumed and gives 1.
    admission_ = first.words[0] == kRawReply && first.words[5] == 0 ? int32_t(first.words[4]) : 1;
    return true;
}

int32_t RawPeer::admission(int timeout_ms)
{
    take_admission(timeout_ms);
    return admission_;
}

RawPeer::~RawPeer()
{
    if (fd_ >= 0)
        close(fd_);
}

// Returns how many bytes the socket accepted; a count below bytes.size() means a timeout or an
// error.
size_t RawPeer::send_bytes(const std::vector<uint8_t>& bytes, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process.
        ssize_t sent = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            break;
        long long left = deadline - now_ms();
        pollfd p{fd_, POLLOUT, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
    }
    return done;
}

bool RawPeer::send_frame(uint32_t command, uint32_t target, uint32_t code, const android::Parcel& parcel, uint32_t id)
{
    std::vector<uint8_t> bytes = raw_frame_bytes(command, target, code, parcel, id);
    return send_bytes(bytes) == bytes.size();
}

bool RawPeer::receive(RawFrame* frame, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    // Both steps share one budget: if admission uses 30 of 100 ms, the frame gets about 70.
    return take_admission(timeout_ms) && read_frame(frame, static_cast<int>(std::max(0LL, deadline - now_ms())));
}

bool RawPeer::read_frame(RawFrame* frame, int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    if (!read_exactly(fd_, reinterpret_cast<uint8_t*>(frame->words), sizeof(frame->words), deadline))
        return false;
    // The header must be complete first, because it sizes the rest: words[6] counts data bytes,
    // words[7] counts four-byte object offsets.
    frame->data.resize(frame->words[6]);
    frame->objects.resize(frame->words[7]);
    return read_exactly(fd_, frame->data.data(), frame->data.size(), deadline) &&
           read_exactly(fd_, reinterpret_cast<uint8_t*>(frame->objects.data()), frame->objects.size() * 4, deadline);
}

// Returns the reply's status word, or 1 when sending or receiving fails or the frame is not a
// reply. The next frame after admission is taken as the answer, so earlier ones must have been
// read.
int32_t RawPeer::transact(uint32_t target, uint32_t code, const android::Parcel& parcel, RawFrame* reply,
                          int timeout_ms)
{
    RawFrame scratch;
    RawFrame* out = reply ? reply : &scratch;
    if (!send_frame(kRawTransaction, target, code, parcel) || !receive(out, timeout_ms) || out->words[0] != kRawReply)
        return 1;
    return static_cast<int32_t>(out->words[4]);
}

// Pending input is read and dropped until end of file or a reset, so frames still queued are lost
// to later calls.
bool RawPeer::closed_by_manager(int timeout_ms)
{
    long long deadline = now_ms() + timeout_ms;
    for (;;) {
        long long left = deadline - now_ms();
        pollfd p{fd_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        uint8_t discard[4096];
        ssize_t got = recv(fd_, discard, sizeof(discard), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
    }
}

bool RawPeer::quiet(int timeout_ms)
{
    // The admission frame would itself make the socket readable, so it is taken first. Each wait
    // gets the full timeout, so the call can last up to twice timeout_ms.
    if (!take_admission(timeout_ms))
        return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 0;
}

uint32_t RawPeer::check_service(const std::string& name)
{
    android::Parcel data;
    data.writeInterfaceToken(android::IServiceManager::descriptor());
    data.writeString16(android::String16(name.c_str()));
    RawFrame reply;
    if (transact(0, android::IServiceManager::CHECK_SERVICE_TRANSACTION, data, &reply) != 0)
        return 0;
    return service_handle(reply);
}

int32_t RawPeer::add_service(const std::string& name, const android::flat_binder_object& object)
{
    android::Parcel data;
    data.writeInterfaceToken(android::IServiceManager::descriptor());
    data.writeString16(android::String16(name.c_str()));
    data.writeObject(object);
    return transact(0, android::IServiceManager::ADD_SERVICE_TRANSACTION, data);
}

std::vector<uint8_t> raw_frame_bytes(uint32_t command, uint32_t target, uint32_t code, const android::Parcel& parcel,
                                     uint32_t id, uint32_t flags)
{
    // Slot 4, where replies carry their status, is sent as 0. A 40-byte parcel with one object
    // makes 32 + 40 + 4 = 76 bytes.
    const uint32_t header[8] = {
        command, target, code, flags, 0, id, uint32_t(parcel.dataSize()), uint32_t(parcel.objects().size())};
    const uint8_t* h = reinterpret_cast<const uint8_t*>(header);
    std::vector<uint8_t> bytes(h, h + sizeof(header));
    bytes.insert(bytes.end(), parcel.data(), parcel.data() + parcel.dataSize());
    const uint8_t* offsets = reinterpret_cast<const uint8_t*>(parcel.objects().data());
    bytes.insert(bytes.end(), offsets, offsets + parcel.objects().size() * sizeof(uint32_t));
    return bytes;
}

uint32_t service_handle(const RawFrame& reply)
{
    // A usable reply has status 0, one object, and room for the four words copied below.
    if (reply.words[4] != 0 || reply.objects.size() != 1 || reply.data.size() < 16)
        return 0;
    uint32_t object[4];
    memcpy(object, reply.data.data() + reply.objects[0], sizeof(object));
    // The words {kTypeHandle, flags, 5, 0} give 5; an object of another type gives 0, the same
    // result as a failed lookup.
    return object[0] == android::Parcel::kTypeHandle ? object[2] : 0;
}

android::flat_binder_object own_object(uint32_t number)
{
    return {android::Parcel::kTypeBinder, android::Parcel::kObjectFlags, number, 0};
}

// Puts the handle in the third word, the one service_handle reads back.
android::flat_binder_object handle_object(uint32_t handle)
{
    return {android::Parcel::kTypeHandle, android::Parcel::kObjectFlags, handle, 0};
}

} // namespace tavrin_test
