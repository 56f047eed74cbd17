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
#include <functional>
#include <map>
#include <vector>

#include <binder/Parcel.h>

#include "service_registry.h"
#include "wire.h"

namespace android {

class Router {
public:
    static constexpr size_t kMaxConnections = 256;
    // One user may hold only a share of all connections and of the input budget, so that no
    // user can lock out the others.
    static constexpr size_t kMaxConnectionsPerUser = kMaxConnections / 4;
    static constexpr size_t kMaxConnectionsPerProcess = 16;
    // Calls a connection may have waiting for replies while it serves no call itself. A call
    // made while serving one is nested in it: it is never held, and only a hard bound on the
    // calls nested so refuses it (-ENOSPC).
    static constexpr size_t kMaxCallsPerConnection = 4;
    static constexpr size_t kMaxNestedCallsPerConnection = 256;
    // No further frame of a connection is taken while this much waits to be sent to it, and
    // no transaction is forwarded to it either: the sender waits instead.
    static constexpr size_t kOutputHigh = wire::kMaxDataSize; /* bytes */
    // What may wait for a connection in all: past its bound, the replies to its calls and a
    // frame or two of the manager's own. A peer whose output would grow past it does not read
    // its replies and is cut off.
    static constexpr size_t kOutputMost =
        kOutputHigh + (kMaxCallsPerConnection + 2) * (sizeof(wire::frame_header) + wire::kMaxDataSize +
                                                      wire::kMaxObjectsPerFrame * sizeof(uint32_t)); /* bytes */
    // Every connection may buffer this much input; more only while the total, and its user's
    // share of it, allow.
    static constexpr size_t kInputAllowance = 64 * 1024;       /* bytes */
    static constexpr size_t kBufferBudget = 64 * 1024 * 1024;  /* bytes, input and output of all */
    static constexpr size_t kInputPerUser = kBufferBudget / 4; /* bytes */
    // A peer that has sent part of a frame and then nothing more for this long (or that has
    // been held back this long for its user's share) is cut off.
    static constexpr int64_t kFrameDeadline = 5000; /* ms */

    // Milliseconds of a clock that does not jump.
    using Clock = std::function<int64_t()>;
    static int64_t monotonic_ms();
    explicit Router(Clock clock = monotonic_ms) : clock_(std::move(clock)) {}

    // A connection accepted from process `pid` of user `uid`; -EMFILE when that process, that
    // user, or everyone together already has the most connections, -ENOMEM when the manager
    // has no memory for it. An accepted connection is first sent its admission.
    status_t open(uint32_t id, pid_t pid, uid_t uid);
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
    // Cuts off the connections that stopped in the middle of a frame more than the deadline
    // ago: part of a frame taken, and nothing more sent, or nothing more read for their own
    // user's share. `sent_more` tells whether a peer has sent bytes not read yet (a peer held
    // back by the budget of all is not to blame while it has). The milliseconds until the next
    // connection's deadline, or -1 when none is running.
    int64_t expire(const std::function<bool(uint32_t id)>& sent_more);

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
        uid_t uid = 0;
        std::vector<uint8_t> input;
        std::deque<std::vector<uint8_t>> output;
        size_t output_head = 0;     // bytes of output.front() already sent
        size_t output_bytes = 0;    // bytes waiting, in all pieces
        size_t calls = 0;           // transactions it sent while serving none, waiting for replies
        size_t nested = 0;          // transactions it sent while serving one, waiting for replies
        size_t serving = 0;         // transactions forwarded to it, not yet answered
        int64_t stalled_since = -1; // since when it has sent nothing more of an unfinished frame
        bool hung_up = false;
        bool closing = false;
    };
    // A transaction forwarded to a server and not yet answered.
    struct Pending {
        uint32_t client;
        uint32_t server;
        bool nested; // sent while the client served a transaction
    };
    struct User {
        size_t connections = 0;
        size_t input = 0; /* bytes */
    };

    void process(uint32_t id);
    // True while the connection holds part of a frame.
    static bool unfinished(const Connection& c);
    // True when the connection may not be read on for its user's share of the input budget.
    bool over_share(const Connection& c) const;
    void take_input(Connection& c, size_t count);
    void drop_input(Connection& c, size_t count);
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
    void queue_bytes(uint32_t to, std::vector<uint8_t> bytes);
    status_t refuse_for_memory(pid_t pid);
    void reply(uint32_t to, status_t status, const Parcel& parcel);
    // Logs `format` with the connection's number and closes the connection.
    void cut_off(uint32_t id, const char* format) __attribute__((format(printf, 3, 0)));

    Clock clock_;
    std::map<uint32_t, Connection> connections_;
    std::map<uint32_t, Pending> pending_;
    std::map<pid_t, size_t> per_process_;
    std::map<uid_t, User> users_;
    ServiceRegistry registry_;
    uint32_t next_transaction_ = 1;
    size_t input_total_ = 0;
    size_t output_total_ = 0;
};

} // namespace android
