// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Framing of transactions and replies on the service manager's socket.
#include "wire.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace android {
namespace wire {

namespace {

// A folder only this user can enter: anyone else who could make or swap the socket in it
// could pose as the service manager.
status_t check_private(const std::string& folder)
{
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a folder fails the directory test below.
    if (::lstat(folder.c_str(), &st) < 0)
        return -errno;
    // The mask 077 covers every permission of group and others: mode 0700 gives 0 and passes, 0750
    // gives 050 and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return -EPERM;
    return OK;
}

} // namespace

// A path chosen through the environment is used as it stands, with no folder made or checked.
// Otherwise the folder is created if needed and then checked. An empty variable counts as unset,
// and a runtime folder that is not an absolute path is passed over.
status_t rendezvous_path(std::string* path)
{
    const char* chosen = getenv("TAVRIN_BINDER_PATH");
    if (chosen && *chosen) {
        *path = chosen;
        return OK;
    }
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string folder =
        runtime && *runtime == '/' ? std::string(runtime) : "/tmp/tavrin-" + std::to_string(::geteuid());
    *path = folder + "/binder";
    // An existing folder is no error here, but it may have been made by someone else, so the check
    // that follows applies to it as well.
    if (::mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST)
        return -errno;
    return check_private(folder);
}

status_t socket_address(const std::string& path, sockaddr_un* address)
{
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, since the terminating null copied below
    // needs a byte.
    if (path.size() >= sizeof(address->sun_path))
        return -ENAMETOOLONG;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return OK;
}

status_t check_objects(size_t data_size, const uint32_t* offsets, size_t count)
{
    size_t next_free = 0;
    for (size_t i = 0; i < count; i++) {
        size_t offset = offsets[i];
        // The offset is compared with data_size before the subtraction, which would otherwise wrap
        // to a huge value and let an offset past the end through. Starting below next_free means
        // overlapping the previous object, repeating it or going backwards.
        if (offset % 4 != 0 || offset < next_free || offset > data_size ||
            data_size - offset < sizeof(flat_binder_object))
            return BAD_VALUE;
        next_free = offset + sizeof(flat_binder_object);
    }
    return OK;
}

namespace {

// A null pointer is fine when count is 0, as for the empty body of an admission.
void append(std::vector<uint8_t>* out, const void* bytes, size_t count)
{
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    out->insert(out->end(), p, p + count);
}

// The sizes in the header decide how much is read from data and objects, so callers must set them
// to match the arrays.
std::vector<uint8_t> encode(const frame_header& header, const uint8_t* data, const uint32_t* objects)
{
    std::vector<uint8_t> out;
    out.reserve(sizeof(header) + header.data_size + header.object_count * sizeof(uint32_t));
    append(&out, &header, sizeof(header));
    append(&out, data, header.data_size);
    append(&out, objects, header.object_count * sizeof(uint32_t));
    return out;
}

// Bounds both sizes before anything is allocated or awaited on their account: the largest frame is
// 32 + 1048576 + 1024 * 4 = 1052704 bytes.
status_t check_header(const frame_header& header)
{
    if (header.command != kCommandTransaction && header.command != kCommandReply)
        return -EPROTO;
    if (header.data_size > kMaxDataSize || header.object_count > kMaxObjectsPerFrame)
        return -EPROTO;
    return OK;
}

size_t body_size(const frame_header& header)
{
    return header.data_size + header.object_count * sizeof(uint32_t);
}

status_t send_all(int fd, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into EPIPE instead of a SIGPIPE that could end the process.
        ssize_t sent = ::send(fd, bytes, count, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return errno == EPIPE || errno == ECONNRESET ? DEAD_OBJECT : -errno;
        }
        bytes += sent;
        count -= static_cast<size_t>(sent);
    }
    return OK;
}

// A count of 0 returns OK without calling recv, which matters for frames with no body: a recv
// result of 0 is read below as the peer having closed.
status_t receive_all(int fd, uint8_t* bytes, size_t count)
{
    while (count > 0) {
        ssize_t got = ::recv(fd, bytes, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno == ECONNRESET ? DEAD_OBJECT : -errno;
        }
        if (got == 0)
            return DEAD_OBJECT;
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return OK;
}

} // namespace

std::vector<uint8_t> admission(status_t status)
{
    frame_header header{};
    header.command = kCommandReply;
    header.status = status;
    return encode(header, nullptr, nullptr);
}

// Sizes are taken from the parcel, whatever the given header says. They are narrowed to 32 bits
// without a check here; send_frame tests the limits first.
std::vector<uint8_t> encode(const frame_header& header, const Parcel& parcel)
{
    frame_header h = header;
    h.data_size = static_cast<uint32_t>(parcel.dataSize());
    h.object_count = static_cast<uint32_t>(parcel.objects().size());
    return encode(h, parcel.data(), parcel.objects().data());
}

std::vector<uint8_t> encode(const Frame& frame)
{
    frame_header h = frame.header;
    h.data_size = static_cast<uint32_t>(frame.data.size());
    h.object_count = static_cast<uint32_t>(frame.objects.size());
    return encode(h, frame.data.data(), frame.objects.data());
}

status_t frame_length(const uint8_t* bytes, size_t available, size_t* length)
{
    frame_header header;
    if (available < sizeof(header))
        return -EAGAIN;
    // Copied out because the bytes may not be aligned for a frame_header.
    memcpy(&header, bytes, sizeof(header));
    if (check_header(header) != OK)
        return -EPROTO;
    *length = sizeof(header) + body_size(header);
    return OK;
}

// Nothing is written to the frame until all its bytes are there. The object offsets are checked
// only after the copy, so on -EPROTO the frame may already be overwritten, while consumed is left
// unset.
status_t decode(const uint8_t* bytes, size_t available, Frame* frame, size_t* consumed)
{
    size_t total;
    status_t err = frame_length(bytes, available, &total);
    if (err != OK)
        return err;
    if (available < total)
        return -EAGAIN;
    frame_header header;
    memcpy(&header, bytes, sizeof(header));
    const uint8_t* body = bytes + sizeof(header);
    frame->header = header;
    frame->data.assign(body, body + header.data_size);
    const uint8_t* offsets = body + header.data_size;
    frame->objects.resize(header.object_count);
    // The offsets follow the data without padding, so they may be unaligned: with 10 bytes of data
    // they start at byte 42. Hence memcpy for each.
    for (uint32_t i = 0; i < header.object_count; i++)
        memcpy(&frame->objects[i], offsets + i * sizeof(uint32_t), sizeof(uint32_t));
    if (check_objects(frame->data.size(), frame->objects.data(), frame->objects.size()) != OK)
        return -EPROTO;
    *consumed = total;
    return OK;
}

status_t send_frame(int fd, const frame_header& header, const Parcel& parcel)
{
    // Refused before the first byte goes out, so the stream stays in step and the connection
    // remains usable.
    if (parcel.dataSize() > kMaxDataSize || parcel.objects().size() > kMaxObjectsPerFrame)
        return BAD_VALUE;
    std::vector<uint8_t> bytes = encode(header, parcel);
    return send_all(fd, bytes.data(), bytes.size());
}

// Reads the header first to learn the body's size, then exactly that many bytes, so the start of a
// following frame stays in the socket for the next call.
status_t receive_frame(int fd, Frame* frame)
{
    std::vector<uint8_t> bytes(sizeof(frame_header));
    status_t ret = receive_all(fd, bytes.data(), bytes.size());
    if (ret != OK)
        return ret;
    frame_header header;
    memcpy(&header, bytes.data(), sizeof(header));
    if (check_header(header) != OK)
        return -EPROTO;
    bytes.resize(sizeof(header) + body_size(header));
    ret = receive_all(fd, bytes.data() + sizeof(header), body_size(header));
    if (ret != OK)
        return ret;
    size_t consumed;
    return decode(bytes.data(), bytes.size(), frame, &consumed);
}

status_t receive_admission(int fd)
{
    Frame frame;
    status_t ret = receive_frame(fd, &frame);
    if (ret != OK)
        return ret;
    const frame_header& h = frame.header;
    // A positive status is refused because the caller expects 0 or an error. Objects need no test:
    // with empty data, decode has already rejected any offset.
    if (h.command != kCommandReply || h.id != 0 || !frame.data.empty() || h.status > 0)
        return -EPROTO;
    return h.status;
}

} // namespace wire
} // namespace android
