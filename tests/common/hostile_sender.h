// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A sender of buffer handles that turns on its memory once the handle is on its way: the acts
// of the hostile sender tables, where a forked receiver (SocketChild) takes the handle in and
// must survive whatever the sender does, its own memory and descriptors back where they were.
//
// The sender and the receiver keep step over their socket: the receiver calls
// tell_checked() once it has checked (registered) the handle, the sender then acts on its
// memory and calls tell_acted(), which the receiver awaits before it uses the buffer.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavrin_test {

// The memory the sender backs its handle with: the platform's region, or a memfd it can still
// resize.
enum class SenderMemory { Ashmem, UnsealedMemfd };

enum class HostileAct {
    Shrink, // to 0 bytes
    Grow,   // by a page
    Close,  // its own descriptor, the memory living on in the receiver's
    Reseal, // no more writable mappings of the memory, from now on
};

struct HostileRow {
    SenderMemory memory;
    HostileAct act;
};

// Every act on every memory.
std::vector<HostileRow> all_hostile_rows();
// "AshmemShrink", "UnsealedMemfdGrow", ...: a row name for a parameterised test.
std::string row_name(const HostileRow& row);
void PrintTo(const HostileRow& row, std::ostream* os);

// A descriptor of new zero-filled memory of `size` bytes, or -1.
int make_sender_memory(SenderMemory memory, uint32_t size);
// Does the act to the sender's memory as its holder can: a region is resized through its
// driver, a memfd truncated. The kernel may refuse it (a region mapped anywhere cannot be
// resized, nor sealed), which is no failure of the sender. After Close, memory_fd is gone.
void act_on(SenderMemory memory, HostileAct act, int memory_fd, uint32_t size);

// The handshake. Each returns false when the other side went away.
bool tell_checked(int socket);
bool await_checked(int socket);
bool tell_acted(int socket);
bool await_acted(int socket);

// Bytes of plain data between the two sides, apart from handles.
bool send_bytes(int socket, const void* data, size_t length);
bool recv_bytes(int socket, void* data, size_t length);

// The receiver's state that a hostile row must leave as it found it.
struct ReceiverFootprint {
    int descriptors;                   // open descriptors
    std::vector<std::string> mappings; // shared-memory mappings, as /proc/self/maps lists them
    bool operator==(const ReceiverFootprint& o) const { return descriptors == o.descriptors && mappings == o.mappings; }
};
ReceiverFootprint receiver_footprint();

} // namespace tavrin_test
