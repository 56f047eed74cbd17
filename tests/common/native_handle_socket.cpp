// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Native handles over a Unix socket: one message per handle, descriptors as SCM_RIGHTS.
#include "native_handle_socket.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin_graphics {

namespace {

// The message's bytes: the two counts, then the integers.
struct Wire {
    int32_t num_fds;
    int32_t num_ints;
    // Room for the largest handle; only the first num_ints entries are sent.
    int32_t ints[kMaxHandleInts];
};

// 8 bytes, so a handle with 3 integers makes a message of 20.
constexpr size_t kWireHeader = 2 * sizeof(int32_t); /* bytes */

// The cmsghdr member gives the byte buffer the alignment that the CMSG macros need.
union Control {
    cmsghdr header;
    char space[CMSG_SPACE(sizeof(int) * kMaxHandleFds)];
};

void close_all(const int* fds, int count)
{
    for (int i = 0; i < count; i++)
        close(fds[i]);
}

} // namespace

// The kernel duplicates the descriptors for the receiver; the sender's own stay open and remain
// its to close.
int send_native_handle(int socket, const native_handle_t* handle)
{
    // Checked before any copying, since the counts set how much is written into the fixed arrays
    // of Wire and Control.
    if (!handle || handle->numFds < 0 || handle->numFds > kMaxHandleFds || handle->numInts < 0 ||
        handle->numInts > kMaxHandleInts)
        return -EINVAL;
    Wire wire = {handle->numFds, handle->numInts, {}};
    // A handle's data holds its descriptors first, then its integers.
    memcpy(wire.ints, handle->data + handle->numFds, sizeof(int) * handle->numInts);
    iovec iov = {&wire, kWireHeader + sizeof(int32_t) * handle->numInts};
    Control control = {};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (handle->numFds > 0) {
        msg.msg_control = control.space;
        // CMSG_SPACE counts the padding after the data, while cmsg_len below must leave it out.
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * handle->numFds);
        cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
        cmsg->cmsg_level = SOL_SOCKET;
        cmsg->cmsg_type = SCM_RIGHTS;
        cmsg->cmsg_len = CMSG_LEN(sizeof(int) * handle->numFds);
        memcpy(CMSG_DATA(cmsg), handle->data, sizeof(int) * handle->numFds);
    }
    // MSG_NOSIGNAL turns a closed peer into -EPIPE instead of a SIGPIPE that would end the
    // process.
    if (sendmsg(socket, &msg, MSG_NOSIGNAL) < 0)
        return -errno;
    return 0;
}

// *handle is written only on success.
int recv_native_handle(int socket, native_handle_t** handle)
{
    Wire wire = {};
    iovec iov = {&wire, sizeof(wire)};
    Control control = {};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.space;
    msg.msg_controllen = sizeof(control.space);
    const ssize_t got = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
    if (got < 0)
        return -errno;
    // A sent handle has at least the 8 header bytes, so zero bytes mean that the peer has closed
    // its end.
    if (got == 0)
        return -ECONNRESET;

    int fds[kMaxHandleFds];
    int fd_count = 0;
    // The kernel has already installed the descriptors in this process, so they are collected
    // before the message is judged; otherwise a refused message would leak them.
    for (cmsghdr* cmsg = CMSG_FIRSTHDR(&msg); cmsg; cmsg = CMSG_NXTHDR(&msg, cmsg)) {
        if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS)
            continue;
        // The count follows from the length: two descriptors leave 8 bytes after the header, so n
        // is 2.
        const int n = static_cast<int>((cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int));
        for (int i = 0; i < n; i++) {
            int fd;
            memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof(int));
            if (fd_count < kMaxHandleFds)
                fds[fd_count++] = fd;
            else
                close(fd);
        }
    }
    // The peer's counts are believed only when the message agrees with them.
    const bool well_formed = !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) && got >= static_cast<ssize_t>(kWireHeader) &&
                             wire.num_fds == fd_count && wire.num_ints >= 0 && wire.num_ints <= kMaxHandleInts &&
                             got == static_cast<ssize_t>(kWireHeader + sizeof(int32_t) * wire.num_ints);
    if (!well_formed) {
        close_all(fds, fd_count);
        return -EPROTO;
    }
    // Allocates the handle only; the descriptors still belong to this function until they are
    // copied in, so a failure has to close them.
    native_handle_t* h = native_handle_create(fd_count, wire.num_ints);
    if (!h) {
        close_all(fds, fd_count);
        return -ENOMEM;
    }
    memcpy(h->data, fds, sizeof(int) * fd_count);
    memcpy(h->data + fd_count, wire.ints, sizeof(int32_t) * wire.num_ints);
    *handle = h;
    return 0;
}

} // namespace tavrin_graphics
