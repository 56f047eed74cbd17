// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The manager's bounds and checks driven through its router, where sockets would make them
// costly or racy (hundreds of processes, tens of megabytes, the order of one poll round, the
// passing of time): exactly at each bound it still serves, past it the newcomer is refused or
// held back, and a client and a service keep working.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <log/log.h>

#include "captured_log.h"
#include "raw_peer.h"
#include "router.h"
#include "service_registry.h"
#include "wire.h"

namespace tavrin_test {
namespace {

using android::Parcel;
using android::Router;
using android::wire::Frame;

constexpr const char* kTag = "servicemanager";
constexpr uint32_t kAdd = android::IServiceManager::ADD_SERVICE_TRANSACTION;

Parcel manager_request()
{
    Parcel p;
    p.writeInterfaceToken(android::IServiceManager::descriptor());
    return p;
}

Parcel add_request(const android::String16& name, const android::flat_binder_object& object)
{
    Parcel p = manager_request();
    p.writeString16(name);
    p.writeObject(object);
    return p;
}

Parcel word(int32_t value)
{
    Parcel p;
    p.writeInt32(value);
    return p;
}

std::vector<uint8_t> bytes_of(const Parcel& p)
{
    return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

class RouterFixture : public ::testing::Test {
protected:
    // A service (connection 1) registered as "foo", and a client (connection 2) holding its
    // handle, each of a process and a user of its own.
    void SetUp() override
    {
        open(kService, 1, 1);
        open(kClient, 2, 2);
        ASSERT_EQ(request(kService, kAdd, add_request(android::String16("foo"), own_object(1))).words[4], 0u);
        foo_ = check(kClient, "foo");
        ASSERT_NE(foo_, 0u);
    }

    // Admits the connection and takes its admission, as the peer would.
    void open(uint32_t id, pid_t pid, uid_t uid)
    {
        ASSERT_EQ(router_.open(id, pid, uid), android::OK) << "connection " << id;
        std::vector<Frame> first = drain(id);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].header.command, android::wire::kCommandReply);
        EXPECT_EQ(first[0].header.status, 0);
    }

    void send(uint32_t id, const std::vector<uint8_t>& bytes) { router_.received(id, bytes.data(), bytes.size()); }
    void call(uint32_t id, uint32_t handle, const Parcel& data, uint32_t flags = 0)
    {
        send(id, raw_frame_bytes(kRawTransaction, handle, 1, data, 0, flags));
    }
    void answer(uint32_t id, const Frame& transaction, const Parcel& data)
    {
        send(id, raw_frame_bytes(kRawReply, 0, 0, data, transaction.header.id));
    }

    // Every frame that waits for the connection, taken as the peer would read it.
    std::vector<Frame> drain(uint32_t id)
    {
        std::vector<uint8_t> bytes;
        size_t count;
        for (const uint8_t* at = router_.output(id, &count); count > 0; at = router_.output(id, &count)) {
            bytes.insert(bytes.end(), at, at + count);
            router_.sent(id, count);
        }
        std::vector<Frame> frames;
        size_t used = 0;
        Frame frame;
        size_t consumed;
        while (used < bytes.size() &&
               android::wire::decode(bytes.data() + used, bytes.size() - used, &frame, &consumed) == android::OK) {
            frames.push_back(frame);
            used += consumed;
        }
        EXPECT_EQ(used, bytes.size());
        return frames;
    }

    // A request to the manager and its one reply.
    RawFrame request(uint32_t id, uint32_t code, const Parcel& data, uint32_t flags = 0)
    {
        send(id, raw_frame_bytes(kRawTransaction, android::wire::kManagerHandle, code, data, 0, flags));
        std::vector<Frame> frames = drain(id);
        RawFrame reply;
        EXPECT_EQ(frames.size(), 1u);
        if (frames.size() != 1)
            return reply;
        memcpy(reply.words, &frames[0].header, sizeof(reply.words));
        reply.data = frames[0].data;
        reply.objects = frames[0].objects;
        return reply;
    }

    uint32_t check(uint32_t id, const char* name)
    {
        Parcel data = manager_request();
        data.writeString16(android::String16(name));
        return service_handle(request(id, android::IServiceManager::CHECK_SERVICE_TRANSACTION, data));
    }

    // The client calls the service, which answers; the client gets the answer.
    void expect_call_answered()
    {
        call(kClient, foo_, word(7));
        std::vector<Frame> in = drain(kService);
        ASSERT_EQ(in.size(), 1u) << "the call did not reach the service";
        EXPECT_EQ(in[0].header.target, 1u);
        answer(kService, in[0], word(7));
        std::vector<Frame> out = drain(kClient);
        ASSERT_EQ(out.size(), 1u) << "the answer did not reach the client";
        EXPECT_EQ(out[0].header.status, 0);
        EXPECT_EQ(out[0].data, bytes_of(word(7)));
    }

    // A frame of the largest parcel, a byte short: what a peer holds that never finishes.
    std::vector<uint8_t> unfinished_frame() const
    {
        const uint32_t header[8] = {kRawTransaction, foo_, 1, 0, 0, 0, uint32_t(android::wire::kMaxDataSize), 0};
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(header),
                                   reinterpret_cast<const uint8_t*>(header) + sizeof(header));
        bytes.resize(sizeof(header) + android::wire::kMaxDataSize - 1, 0);
        return bytes;
    }

    int64_t expire()
    {
        return router_.expire([this](uint32_t id) { return sent_more_.count(id) > 0; });
    }

    static constexpr uint32_t kService = 1;
    static constexpr uint32_t kClient = 2;
    LogCapture log_;
    std::set<uint32_t> sent_more_; // connections whose peer has sent bytes not read yet
    int64_t now_ = 0;              /* ms */
    Router router_{[this] { return now_; }};
    uint32_t foo_ = 0;
};

using ServiceRouterBounds = RouterFixture;

// Connections of distinct users up to the bound in all are served; one more is refused,
// with the bound named, until one of them has gone.
TEST_F(ServiceRouterBounds, ConnectionsInAll)
{
    uint32_t id = 3;
    for (; id <= Router::kMaxConnections; id++)
        open(id, pid_t(id), uid_t(id));
    // The last one admitted is served like any other.
    EXPECT_NE(check(Router::kMaxConnections, "foo"), 0u);
    EXPECT_EQ(router_.open(id, pid_t(id), uid_t(id)), -EMFILE);
    EXPECT_EQ(log_.count(ANDROID_LOG_WARN, kTag,
                         "too many connections in all, refusing one from process " + std::to_string(id)),
              1);
    EXPECT_EQ(router_.connections().size(), Router::kMaxConnections);
    expect_call_answered();
    router_.close(Router::kMaxConnections);
    open(id, pid_t(id), uid_t(id));
    EXPECT_NE(check(id, "foo"), 0u);
    expect_call_answered();
}

// One user's connections, from processes of its own, up to the user's share; one more is
// refused while other users are still admitted.
TEST_F(ServiceRouterBounds, ConnectionsPerUser)
{
    constexpr uid_t kUser = 500;
    uint32_t id = 3;
    for (; id < 3 + Router::kMaxConnectionsPerUser; id++)
        open(id, pid_t(id), kUser);
    EXPECT_EQ(router_.open(id, pid_t(id), kUser), -EMFILE);
    EXPECT_EQ(log_.count(ANDROID_LOG_WARN, kTag,
                         "too many connections from user 500, refusing one from process " + std::to_string(id)),
              1);
    open(id + 1, pid_t(id + 1), kUser + 1);
    router_.close(3);
    open(id + 2, pid_t(id + 2), kUser);
    expect_call_answered();
}

// A process's connections up to its bound; every one it closes is given back, so a process
// that has opened and closed its most is admitted again.
TEST_F(ServiceRouterBounds, ConnectionsPerProcessComeBackOnClose)
{
    constexpr pid_t kProcess = 300;
    for (int round = 0; round < 2; round++) {
        for (uint32_t id = 10; id < 10 + Router::kMaxConnectionsPerProcess; id++)
            open(id, kProcess, 3);
        EXPECT_EQ(router_.open(99, kProcess, 3), -EMFILE) << "round " << round;
        for (uint32_t id = 10; id < 10 + Router::kMaxConnectionsPerProcess; id++)
            router_.close(id);
    }
    EXPECT_EQ(log_.count(ANDROID_LOG_WARN, kTag, "too many connections from process 300, refusing one"), 2);
    expect_call_answered();
}

// Unfinished frames across many connections fill the shared budget: up to it every
// connection is read, at it those already past their own allowance are held back (not cut
// off), while the client and the service, within their allowance, are still served.
TEST_F(ServiceRouterBounds, InputBudgetInAll)
{
    const std::vector<uint8_t> start = unfinished_frame();
    std::vector<uint32_t> flooders;
    // Distinct processes and users, so neither's share plays a part.
    for (uint32_t id = 3; router_.buffered() + start.size() <= Router::kBufferBudget - 1; id++) {
        open(id, pid_t(id), uid_t(id));
        ASSERT_GT(router_.wanted(id), 0u);
        send(id, start);
        flooders.push_back(id);
    }
    ASSERT_FALSE(flooders.empty());
    // The last flooder takes the rest of the budget but one byte.
    uint32_t last = flooders.back() + 1;
    open(last, pid_t(last), uid_t(last));
    std::vector<uint8_t> rest = start;
    rest.resize(Router::kBufferBudget - 1 - router_.buffered());
    ASSERT_GE(rest.size(), Router::kInputAllowance);
    send(last, rest);
    ASSERT_EQ(router_.buffered(), Router::kBufferBudget - 1);
    EXPECT_GT(router_.wanted(last), 0u) << "held back below the budget";
    EXPECT_GT(router_.wanted(flooders.front()), 0u) << "held back below the budget";

    send(last, std::vector<uint8_t>(1, 0));
    ASSERT_EQ(router_.buffered(), Router::kBufferBudget);
    EXPECT_EQ(router_.wanted(last), 0u) << "read past the budget";
    EXPECT_EQ(router_.wanted(flooders.front()), 0u) << "read past the budget";
    EXPECT_FALSE(router_.closing(last));
    EXPECT_FALSE(router_.closing(flooders.front()));
    EXPECT_GE(router_.wanted(kClient), Router::kInputAllowance);
    EXPECT_GE(router_.wanted(kService), Router::kInputAllowance);
    expect_call_answered();

    // Held back by the budget of all, with more to send: not to blame, however long.
    sent_more_.insert(flooders.begin(), flooders.end());
    sent_more_.insert(last);
    now_ += 2 * Router::kFrameDeadline;
    EXPECT_EQ(expire(), -1);
    EXPECT_FALSE(router_.closing(last));
    EXPECT_FALSE(router_.closing(flooders.front()));

    // Once a flooder has gone, the others are read again.
    router_.close(flooders.front());
    EXPECT_GT(router_.wanted(last), 0u);
    expect_call_answered();
}

// One user's unfinished frames are held back at its share of the budget, while another
// user's large frame is still read. At the deadline a peer that stopped in the middle of a
// frame is cut off, and so are those held back for their own user's share, more to send or not.
TEST_F(ServiceRouterBounds, InputSharePerUserAndFrameDeadline)
{
    constexpr uid_t kFlooder = 600;
    const std::vector<uint8_t> start = unfinished_frame();
    std::vector<uint32_t> flooders;
    for (uint32_t id = 3; flooders.size() * start.size() < Router::kInputPerUser; id++) {
        open(id, pid_t(id), kFlooder);
        ASSERT_GT(router_.wanted(id), 0u) << "held back below the user's share";
        send(id, start);
        flooders.push_back(id);
    }
    uint32_t held = flooders.back() + 1;
    open(held, pid_t(held), kFlooder);
    send(held, std::vector<uint8_t>(start.begin(), start.begin() + Router::kInputAllowance));
    EXPECT_EQ(router_.wanted(held), 0u) << "read past the user's share";
    sent_more_.insert(held);
    uint32_t other = held + 1;
    open(other, pid_t(other), kFlooder + 1);
    send(other, std::vector<uint8_t>(start.begin(), start.begin() + Router::kInputAllowance));
    EXPECT_GT(router_.wanted(other), 0u) << "another user held back by the first one's share";

    // The other user goes on sending, then stops; the first one's clocks run from the start.
    sent_more_.insert(other);
    now_ += Router::kFrameDeadline - 2;
    EXPECT_EQ(expire(), 2);
    sent_more_.erase(other);
    now_ += 1;
    EXPECT_EQ(expire(), 1);
    EXPECT_FALSE(router_.closing(flooders.front()));
    now_ += 1;
    EXPECT_EQ(expire(), Router::kFrameDeadline - 1);
    EXPECT_TRUE(router_.closing(flooders.front()));
    EXPECT_TRUE(router_.closing(held));
    EXPECT_FALSE(router_.closing(other));
    now_ += Router::kFrameDeadline - 1;
    EXPECT_EQ(expire(), -1);
    EXPECT_TRUE(router_.closing(other));
    EXPECT_EQ(log_.count(ANDROID_LOG_WARN, kTag,
                         "connection " + std::to_string(other) + " stopped in the middle of a frame, closing it"),
              1);
    // A peer that is not in the middle of a frame has no deadline.
    EXPECT_FALSE(router_.closing(kClient));
    expect_call_answered();
}

// Calls waiting for replies: a client that serves nothing has the most at the bound, the
// one past it is held (and nothing more read) until a reply frees it. Held calls still go
// out when their caller hangs up in the same round as the reply that frees them.
TEST_F(ServiceRouterBounds, CallsWaitingHeldAtTheBoundAndServedAfterHangUp)
{
    for (size_t i = 0; i <= Router::kMaxCallsPerConnection; i++)
        call(kClient, foo_, word(int32_t(i)));
    std::vector<Frame> in = drain(kService);
    ASSERT_EQ(in.size(), Router::kMaxCallsPerConnection);
    EXPECT_EQ(router_.wanted(kClient), 0u) << "read on past a held frame";

    answer(kService, in[0], word(0));
    router_.hung_up(kClient);
    router_.resume();
    std::vector<Frame> freed = drain(kService);
    ASSERT_EQ(freed.size(), 1u) << "the held call was lost with its caller";
    EXPECT_EQ(freed[0].data, bytes_of(word(4)));
}

// A call whose caller has gone is no longer served: the server's own calls are held at the
// bound again, not taken as nested in it.
TEST_F(ServiceRouterBounds, CallOfAGoneCallerNoLongerServed)
{
    open(3, 3, 3);
    ASSERT_EQ(request(3, kAdd, add_request(android::String16("bar"), own_object(1))).words[4], 0u);
    const uint32_t bar = check(kService, "bar");
    call(kClient, foo_, word(1));
    ASSERT_EQ(drain(kService).size(), 1u);
    router_.close(kClient);
    for (size_t i = 0; i <= Router::kMaxCallsPerConnection; i++)
        call(kService, bar, word(int32_t(i)));
    EXPECT_EQ(drain(3).size(), Router::kMaxCallsPerConnection);
}

// A server that goes answers every call waiting on it with DEAD_OBJECT, and those calls no
// longer count: more servers than the calls bound can go this way and the client keeps
// calling.
TEST_F(ServiceRouterBounds, CallsToAServerThatClosedAreAnsweredDeadObject)
{
    for (uint32_t round = 0; round <= Router::kMaxCallsPerConnection; round++) {
        const uint32_t server = 10 + round;
        open(server, pid_t(server), uid_t(server));
        ASSERT_EQ(request(server, kAdd, add_request(android::String16("bar"), own_object(1))).words[4], 0u);
        uint32_t bar = check(kClient, "bar");
        ASSERT_NE(bar, 0u);
        call(kClient, bar, word(1));
        ASSERT_EQ(drain(server).size(), 1u) << "round " << round;
        router_.close(server);
        std::vector<Frame> out = drain(kClient);
        ASSERT_EQ(out.size(), 1u) << "round " << round;
        EXPECT_EQ(out[0].header.status, android::DEAD_OBJECT);
    }
    expect_call_answered();
}

// Only the server a call went to can answer it: a reply from another connection with the
// call's number is dropped, and the server's own reply still arrives.
TEST_F(ServiceRouterBounds, ReplyOnlyFromTheServerCalled)
{
    open(3, 3, 3);
    call(kClient, foo_, word(7));
    std::vector<Frame> in = drain(kService);
    ASSERT_EQ(in.size(), 1u);
    answer(3, in[0], word(666));
    EXPECT_TRUE(drain(kClient).empty()) << "a stranger answered the call";
    answer(kService, in[0], word(7));
    std::vector<Frame> out = drain(kClient);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, bytes_of(word(7)));
}

// A server with a frame's worth of output waiting gets no further transaction: its sender
// waits, and the call goes once the server has read.
TEST_F(ServiceRouterBounds, ServerOutputHoldsBackTransactions)
{
    open(3, 3, 3);
    Parcel big;
    std::vector<uint8_t> filler(Router::kOutputHigh, 0x5a);
    big.setIpcData(filler.data(), filler.size(), nullptr, 0);
    const uint32_t foo = check(3, "foo");
    call(kClient, foo_, big);
    call(3, foo, word(3));
    EXPECT_EQ(drain(kService).size(), 1u) << "forwarded to a server past its waiting output";
    router_.resume();
    std::vector<Frame> held = drain(kService);
    ASSERT_EQ(held.size(), 1u) << "the held call did not follow";
    EXPECT_EQ(held[0].data, bytes_of(word(3)));
}

// A call nested in one the connection serves goes out even when its plain calls are at the
// bound: held behind them, it would keep the call it serves, and whoever waits on that, waiting.
TEST_F(ServiceRouterBounds, NestedCallPassesPlainCallsAtTheBound)
{
    constexpr uint32_t kOther = 3;
    open(kOther, 3, 3);
    ASSERT_EQ(request(kOther, kAdd, add_request(android::String16("bar"), own_object(1))).words[4], 0u);
    const uint32_t bar = check(kService, "bar");
    for (size_t i = 0; i < Router::kMaxCallsPerConnection; i++)
        call(kService, bar, word(int32_t(i)));
    ASSERT_EQ(drain(kOther).size(), Router::kMaxCallsPerConnection);
    call(kClient, foo_, word(1));
    ASSERT_EQ(drain(kService).size(), 1u);
    call(kService, bar, word(-1));
    std::vector<Frame> nested = drain(kOther);
    ASSERT_EQ(nested.size(), 1u) << "the nested call was held behind the plain ones";
    EXPECT_EQ(nested[0].data, bytes_of(word(-1)));
}

// A chain of calls nested in one another between two services, each calling the other from
// inside the call it serves: no call of the chain is held behind the ones it is nested in,
// the chain unwinds in order, and only a hard bound on nested calls refuses one.
TEST_F(ServiceRouterBounds, NestedCallsAreNeverHeld)
{
    constexpr uint32_t kOther = 3;
    constexpr int kDepth = 64;
    open(kOther, 3, 3);
    ASSERT_EQ(request(kOther, kAdd, add_request(android::String16("bar"), own_object(1))).words[4], 0u);
    const uint32_t ends[2] = {kService, kOther};
    const uint32_t handles[2] = {check(kService, "bar"), check(kOther, "foo")};
    ASSERT_NE(handles[0], 0u);
    ASSERT_NE(handles[1], 0u);
    call(kClient, foo_, word(kDepth));
    std::vector<Frame> chain;
    for (int depth = kDepth; depth > 0; depth--) {
        uint32_t at = ends[(kDepth - depth) % 2];
        std::vector<Frame> in = drain(at);
        ASSERT_EQ(in.size(), 1u) << "depth " << depth;
        chain.push_back(in[0]);
        call(at, handles[(kDepth - depth) % 2], word(depth - 1));
    }
    std::vector<Frame> bottom = drain(ends[kDepth % 2]);
    ASSERT_EQ(bottom.size(), 1u);
    answer(ends[kDepth % 2], bottom[0], word(0));
    for (int depth = 1; depth <= kDepth; depth++) {
        uint32_t at = ends[(kDepth - depth) % 2];
        std::vector<Frame> reply = drain(at);
        ASSERT_EQ(reply.size(), 1u) << "depth " << depth;
        answer(at, chain[size_t(kDepth - depth)], word(depth));
    }
    std::vector<Frame> out = drain(kClient);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].data, bytes_of(word(kDepth)));

    // A connection serving one call may nest up to the hard bound, and no further.
    call(kClient, foo_, word(1));
    std::vector<Frame> serving = drain(kService);
    ASSERT_EQ(serving.size(), 1u);
    for (size_t i = 0; i < Router::kMaxNestedCallsPerConnection; i++)
        call(kService, handles[0], word(int32_t(i)));
    EXPECT_EQ(drain(kOther).size(), Router::kMaxNestedCallsPerConnection);
    EXPECT_TRUE(drain(kService).empty());
    call(kService, handles[0], word(-1));
    std::vector<Frame> refused = drain(kService);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].header.status, -ENOSPC);
    EXPECT_TRUE(drain(kOther).empty());
}

// A peer that does not read the replies to its calls is cut off once they would pass the
// most a connection may have waiting, not when they fill it to the byte.
TEST_F(ServiceRouterBounds, RepliesNotReadCutOffAtTheMostOutput)
{
    constexpr uint32_t kOther = 3;
    open(kOther, 3, 3);
    ASSERT_EQ(request(kOther, kAdd, add_request(android::String16("bar"), own_object(1))).words[4], 0u);
    const uint32_t bar = check(kService, "bar");
    // The service, serving one call, calls "bar" again and again and reads nothing.
    call(kClient, foo_, word(1));
    ASSERT_EQ(drain(kService).size(), 1u);
    Parcel big;
    std::vector<uint8_t> filler(android::wire::kMaxDataSize, 0x5a);
    big.setIpcData(filler.data(), filler.size(), nullptr, 0);
    const size_t header_size = sizeof(android::wire::frame_header);
    const size_t fit = Router::kOutputMost / (header_size + filler.size());
    // The rest of the most, to the byte, in one reply more.
    const size_t rest = Router::kOutputMost - fit * (header_size + filler.size());
    ASSERT_GE(rest, header_size);
    Parcel last;
    std::vector<uint8_t> last_filler(rest - header_size, 0x5a);
    last.setIpcData(last_filler.data(), last_filler.size(), nullptr, 0);
    for (size_t i = 0; i <= fit + 1; i++)
        call(kService, bar, word(int32_t(i)));
    std::vector<Frame> calls = drain(kOther);
    ASSERT_EQ(calls.size(), fit + 2);
    for (size_t i = 0; i < fit; i++)
        answer(kOther, calls[i], big);
    answer(kOther, calls[fit], last);
    EXPECT_FALSE(router_.closing(kService)) << "cut off with its output at the most, not past it";
    answer(kOther, calls[fit + 1], Parcel());
    EXPECT_TRUE(router_.closing(kService));
    EXPECT_EQ(log_.count(ANDROID_LOG_WARN, kTag, "connection 1 does not read its replies, closing it"), 1);
    EXPECT_FALSE(router_.closing(kOther));
}

// Requests to the manager that must be refused, beside their sound neighbours.
struct RequestCase {
    const char* name;
    uint32_t code;
    Parcel (*data)();
    uint32_t flags;
    int32_t status;
};

android::String16 name_of(size_t length)
{
    return android::String16(std::string(length, 'n').c_str());
}

const RequestCase kRequestCases[] = {
    {"AddObjectZero", kAdd, [] { return add_request(android::String16("zero"), own_object(0)); }, 0,
     android::BAD_VALUE},
    {"AddNameAtTheLengthBound", kAdd,
     [] { return add_request(name_of(android::ServiceRegistry::kMaxNameLength), own_object(2)); }, 0, android::OK},
    {"AddNamePastTheLengthBound", kAdd,
     [] { return add_request(name_of(android::ServiceRegistry::kMaxNameLength + 1), own_object(2)); }, 0,
     android::BAD_VALUE},
    {"CheckWithFlags", android::IServiceManager::CHECK_SERVICE_TRANSACTION,
     [] {
         Parcel p = manager_request();
         p.writeString16(android::String16("foo"));
         return p;
     },
     1, android::BAD_VALUE},
    {"ListIndexMinusOne", android::IServiceManager::LIST_SERVICES_TRANSACTION,
     [] {
         Parcel p = manager_request();
         p.writeInt32(-1);
         return p;
     },
     0, android::BAD_VALUE},
    {"ListPastTheEnd", android::IServiceManager::LIST_SERVICES_TRANSACTION,
     [] {
         Parcel p = manager_request();
         p.writeInt32(1);
         return p;
     },
     0, android::NOT_ENOUGH_DATA},
};

void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceRouterRequests : public RouterFixture, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(ServiceRouterRequests, AnsweredWithTheirStatus)
{
    const RequestCase& c = GetParam();
    RawFrame reply = request(kClient, c.code, c.data(), c.flags);
    EXPECT_EQ(int32_t(reply.words[4]), c.status);
    if (c.status != android::OK) {
        EXPECT_TRUE(reply.data.empty());
    }
    // Nothing refused was registered.
    size_t listed = 0;
    for (int32_t index = 0;; index++) {
        Parcel list = manager_request();
        list.writeInt32(index);
        if (request(kClient, android::IServiceManager::LIST_SERVICES_TRANSACTION, list).words[4] != 0)
            break;
        listed++;
    }
    EXPECT_EQ(listed, c.code == kAdd && c.status == android::OK ? 2u : 1u);
    expect_call_answered();
}

INSTANTIATE_TEST_SUITE_P(Router, ServiceRouterRequests, ::testing::ValuesIn(kRequestCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Transactions the manager refuses to carry: the caller gets the status, the service nothing.
struct TransactionCase {
    const char* name;
    uint32_t flags;
    bool with_foreign_handle; // carries a handle the caller was never given
    int32_t status;
};

const TransactionCase kTransactionCases[] = {
    {"WithFlags", 1, false, android::BAD_VALUE},
    {"NeverGivenHandle", 0, true, android::BAD_VALUE},
};

void PrintTo(const TransactionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceRouterTransactions : public RouterFixture, public ::testing::WithParamInterface<TransactionCase> {};

TEST_P(ServiceRouterTransactions, RefusedBeforeTheService)
{
    const TransactionCase& c = GetParam();
    Parcel data = word(1);
    if (c.with_foreign_handle)
        data.writeObject(handle_object(foo_ + 100));
    call(kClient, foo_, data, c.flags);
    EXPECT_TRUE(drain(kService).empty()) << "the transaction reached the service";
    std::vector<Frame> out = drain(kClient);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].header.status, c.status);
    expect_call_answered();
}

INSTANTIATE_TEST_SUITE_P(Router, ServiceRouterTransactions, ::testing::ValuesIn(kTransactionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name registered again by another connection of its process moves to that connection only
// if it has room for one more: at its most names the move is refused, and the name stays with
// the connection that holds it (it outlives the other's going).
TEST(ServiceRegistryBounds, NameMovesOnlyToAConnectionWithRoomForIt)
{
    using android::ServiceRegistry;
    using android::String16;
    constexpr pid_t kProcess = 7;
    ServiceRegistry registry;
    uint32_t node = 0;
    ASSERT_EQ(registry.nodeFor(1, 1, &node), android::OK);
    const String16 moved("moved");
    ASSERT_EQ(registry.add(moved, node, 1, kProcess), android::OK);
    for (size_t i = 0; i < ServiceRegistry::kMaxNamesPerConnection; i++)
        ASSERT_EQ(registry.add(String16(("name" + std::to_string(i)).c_str()), node, 2, kProcess), android::OK);
    EXPECT_EQ(registry.add(moved, node, 2, kProcess), -ENOSPC);
    registry.dropConnection(2);
    EXPECT_EQ(registry.find(moved), node);
}

} // namespace
} // namespace tavrin_test
