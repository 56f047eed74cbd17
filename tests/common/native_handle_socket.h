// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Native handles over a Unix socket, as the platform carries them between processes: the
// descriptors travel as SCM_RIGHTS, the counts and the integers as the message's bytes.
#pragma once

#include <cutils/native_handle.h>

namespace tavrin_graphics {

// The most descriptors and integers a received handle may carry.
constexpr int kMaxHandleFds = 4;
constexpr int kMaxHandleInts = 32;

// Sends one handle as one message on a SOCK_SEQPACKET socket; 0 or a negative errno value.
int send_native_handle(int socket, const native_handle_t* handle);

// Receives one handle sent by send_native_handle into a new handle with descriptors of this
// process, owned by the caller (native_handle_close, then native_handle_delete). 0 or a
// negative errno value: -EPROTO for a message that is not a well-formed handle, whose
// descriptors are closed.
int recv_native_handle(int socket, native_handle_t** handle);

} // namespace tavrin_graphics
