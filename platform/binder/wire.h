// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The frames that carry transactions and replies between a process and the service manager
// over its Unix socket, and the rendezvous path both ends agree on.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <utils/Errors.h>

namespace android {
namespace wire {

enum : uint32_t {
    kCommandTransaction = 1,
    kCommandReply = 2,
};

// Followed by data_size bytes of parcel data and object_count 32-bit object offsets.
struct frame_header {
    uint32_t command;      // kCommandTransaction or kCommandReply
    uint32_t target;       // transaction: to the manager a handle, from it an object number
    uint32_t code;         // transaction code
    uint32_t flags;        // transaction flags
    int32_t status;        // reply status
    uint32_t id;           // transaction number given by the manager, echoed by the reply
    uint32_t data_size;    // bytes
    uint32_t object_count; // offsets
};
static_assert(sizeof(frame_header) == 32, "frame_header is eight 32-bit words");
static_assert(offsetof(frame_header, command) == 0, "command");
static_assert(offsetof(frame_header, target) == 4, "target");
static_assert(offsetof(frame_header, code) == 8, "code");
static_assert(offsetof(frame_header, flags) == 12, "flags");
static_assert(offsetof(frame_header, status) == 16, "status");
static_assert(offsetof(frame_header, id) == 20, "id");
static_assert(offsetof(frame_header, data_size) == 24, "data_size");
static_assert(offsetof(frame_header, object_count) == 28, "object_count");

// The handle of the service manager itself.
constexpr uint32_t kManagerHandle = 0;
// Largest parcel one frame may carry, like a transaction buffer of the kernel driver.
constexpr size_t kMaxDataSize = 1024 * 1024; /* bytes */
// Most binder objects one frame may carry: each may cost the manager a node.
constexpr size_t kMaxObjectsPerFrame = 1024;

// TAVRIN_BINDER_PATH, or the socket "binder" in a folder private to this user: the runtime
// folder (XDG_RUNTIME_DIR) or /tmp/tavrin-UID, made when missing. -EPERM when that folder is
// another user's, a link, or open to others; `path` names the socket in every case.
status_t rendezvous_path(std::string* path);
// The Unix socket address of `path`; -ENAMETOOLONG when the path does not fit one.
status_t socket_address(const std::string& path, sockaddr_un* address);

// Object offsets must be aligned, ascending, apart and inside the data.
status_t check_objects(size_t data_size, const uint32_t* offsets, size_t count);

struct Frame {
    frame_header header{};
    std::vector<uint8_t> data;
    std::vector<uint32_t> objects;
};

// The length of the frame at the start of `bytes`, header included: -EAGAIN while its
// header is incomplete, -EPROTO when the header is malformed.
status_t frame_length(const uint8_t* bytes, size_t available, size_t* length);

// The first frame the manager sends on every connection it accepts: a reply to no
// transaction, whose status is 0 when the connection is admitted and the refusal otherwise
// (the manager closes a refused connection after it).
std::vector<uint8_t> admission(status_t status);

std::vector<uint8_t> encode(const frame_header& header, const Parcel& parcel);
std::vector<uint8_t> encode(const Frame& frame);
// From the start of `bytes`: 0 and *consumed set when a whole frame was there, -EAGAIN when
// more bytes are needed, -EPROTO when the frame is malformed.
status_t decode(const uint8_t* bytes, size_t available, Frame* frame, size_t* consumed);

// Blocking transfers on a connected socket; DEAD_OBJECT once the peer is gone. A frame that
// cannot be taken leaves the stream out of step: the caller must drop the connection.
status_t send_frame(int fd, const frame_header& header, const Parcel& parcel);
status_t receive_frame(int fd, Frame* frame);
// The manager's admission of a connection just made: 0, its refusal, or the failure to read it.
status_t receive_admission(int fd);

} // namespace wire
} // namespace android
