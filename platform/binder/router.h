// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Router: the service manager without its sockets. It takes the bytes each connection sends,
// answers requests to handle 0, carries transactions and replies between connections with
// their objects turned into per-connection handles and back, and holds every peer to its
// bounds: a peer that must wait is simply not read, a peer past a hard bound is cut off.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <deque>
#include <map>
#include <vector>

#include <binder/Parcel.h>

#include "service_registry.h"
#include "wire.h"

namespace android {

class Router {
public:
    static constexpr size_t kMaxConnections = 256;
    static constexpr size_t kMaxConnectionsPerProcess = 16;
    // Calls a connection may have waiting for replies; enough for nested callbacks.
    static constexpr size_t kMaxCallsPerConnection = 4;
    // No further frame of a connection is taken while this much waits to be sent to it, and
    // no transaction is forwarded to it either: the sender waits instead.
    static constexpr size_t kOutputHigh = wire::kMaxDataSize; /* bytes */
    // Every connection may buffer this much input; more only while the total allows.
    static constexpr size_t kInputAllowance = 64 * 1024;      /* bytes */
    static constexpr size_t kBufferBudget = 64 * 1024 * 1024; /* bytes, input and output of all */

    // A connection accepted from process `pid`; -EMFILE when that process, or everyone
    // together, already has the most connections.
    status_t open(uint32_t id, pid_t pid);
    // Forgets the connection: its objects, names and calls go, callers waiting on it get
    // DEAD_OBJECT.
    void close(uint32_t id);

    // How much may be read from the connection now; 0 while it has to wait.
    size_t wanted(uint32_t id) const;
    // Takes bytes read from the connection and handles every frame they complete, as far as
    // the bounds let it.
    void received(uint32_t id, const uint8_t* bytes, size_t count);
    // The peer has stopped sending: what it sent is still handled, then it is closed.
    void hung_up(uint32_t id);
    // Handles frames that were held back and may go now.
    void resume();

    // The bytes waiting to be sent to the connection, in order: the first piece.
    const uint8_t* output(uint32_t id, size_t* count) const;
    void sent(uint32_t id, size_t count);
    // True once the connection is to be closed: cut off, or hung up with nothing left to do.
    bool closing(uint32_t id) const;
    std::vector<uint32_t> connections() const;

    size_t buffered() const { return input_total_ + output_total_; }

private:
    struct Connection {
        pid_t pid = 0;
        std::vector<uint8_t> input;
        std::deque<std::vector<uint8_t>> output;
        size_t output_head = 0;  // bytes of output.front() already sent
        size_t output_bytes = 0; // bytes waiting, in all pieces
        size_t calls = 0;        // transactions it sent that wait for replies
        bool hung_up = false;
        bool closing = false;
    };
    // A transaction forwarded to a server and not yet answered.
    struct Pending {
        uint32_t client;
        uint32_t server;
    };

    void process(uint32_t id);
    // False when the frame must wait until the bounds allow it.
    bool ready(uint32_t id, const wire::frame_header& header) const;
    void on_frame(uint32_t from, wire::Frame& frame);
    void on_request(uint32_t from, wire::Frame& frame);
    status_t answer(uint32_t from, const Parcel& data, uint32_t code, Parcel* reply);
    void forward(uint32_t from, wire::Frame& frame);
    void complete(uint32_t from, wire::Frame& frame);
    // The node of an object `from` sends as its own; past its most nodes the connection is
    // cut off and -ENOSPC returned.
    status_t own_node(uint32_t from, uint32_t number, uint32_t* node);
    status_t translate_in(uint32_t from, wire::Frame& frame);
    status_t translate_out(uint32_t to, wire::Frame& frame);
    void queue(uint32_t to, const wire::Frame& frame);
    void reply(uint32_t to, status_t status, const Parcel& parcel);
    // Logs `format` with the connection's number and closes the connection.
    void cut_off(uint32_t id, const char* format) __attribute__((format(printf, 3, 0)));

    std::map<uint32_t, Connection> connections_;
    std::map<uint32_t, Pending> pending_;
    std::map<pid_t, size_t> per_process_;
    ServiceRegistry registry_;
    uint32_t next_transaction_ = 1;
    size_t input_total_ = 0;
    size_t output_total_ = 0;
};

} // namespace android
