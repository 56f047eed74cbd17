// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The manager's bounds that are too costly to reach through sockets (hundreds of processes,
// tens of megabytes), driven through its router: exactly at each bound it still serves, past
// it the newcomer is refused or held back, and a client and a service keep working.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <vector>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "raw_peer.h"
#include "router.h"
#include "wire.h"

namespace tavrin_test {
namespace {

using android::Parcel;
using android::Router;

class RouterBounds : public ::testing::Test {
protected:
    // A service (connection 1) registered as "foo", and a client (connection 2) holding its
    // handle, each of a process of its own.
    void SetUp() override
    {
        ASSERT_EQ(router_.open(kService, 1), android::OK);
        ASSERT_EQ(router_.open(kClient, 2), android::OK);
        Parcel add = manager_request();
        add.writeString16(android::String16("foo"));
        add.writeObject(own_object(1));
        ASSERT_EQ(request(kService, android::IServiceManager::ADD_SERVICE_TRANSACTION, add).words[4], 0u);
        foo_ = check_foo(kClient);
        ASSERT_NE(foo_, 0u);
    }

    static Parcel manager_request()
    {
        Parcel p;
        p.writeInterfaceToken(android::IServiceManager::descriptor());
        return p;
    }

    void send(uint32_t id, const std::vector<uint8_t>& bytes) { router_.received(id, bytes.data(), bytes.size()); }

    // Every frame that waits for the connection, taken as the peer would read it.
    std::vector<android::wire::Frame> drain(uint32_t id)
    {
        std::vector<uint8_t> bytes;
        size_t count;
        for (const uint8_t* at = router_.output(id, &count); count > 0; at = router_.output(id, &count)) {
            bytes.insert(bytes.end(), at, at + count);
            router_.sent(id, count);
        }
        std::vector<android::wire::Frame> frames;
        size_t used = 0;
        android::wire::Frame frame;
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
    RawFrame request(uint32_t id, uint32_t code, const Parcel& data)
    {
        send(id, raw_frame_bytes(kRawTransaction, android::wire::kManagerHandle, code, data));
        std::vector<android::wire::Frame> frames = drain(id);
        RawFrame reply;
        EXPECT_EQ(frames.size(), 1u);
        if (frames.size() != 1)
            return reply;
        memcpy(reply.words, &frames[0].header, sizeof(reply.words));
        reply.data = frames[0].data;
        reply.objects = frames[0].objects;
        return reply;
    }

    uint32_t check_foo(uint32_t id)
    {
        Parcel check = manager_request();
        check.writeString16(android::String16("foo"));
        return service_handle(request(id, android::IServiceManager::CHECK_SERVICE_TRANSACTION, check));
    }

    // The client calls the service, which answers; the client gets the answer.
    void expect_call_answered()
    {
        Parcel call;
        call.writeInt32(7);
        send(kClient, raw_frame_bytes(kRawTransaction, foo_, 1, call));
        std::vector<android::wire::Frame> in = drain(kService);
        ASSERT_EQ(in.size(), 1u) << "the call did not reach the service";
        EXPECT_EQ(in[0].header.target, 1u);
        send(kService, raw_frame_bytes(kRawReply, 0, 0, call, in[0].header.id));
        std::vector<android::wire::Frame> out = drain(kClient);
        ASSERT_EQ(out.size(), 1u) << "the answer did not reach the client";
        EXPECT_EQ(out[0].header.status, 0);
        EXPECT_EQ(out[0].data, std::vector<uint8_t>(call.data(), call.data() + call.dataSize()));
    }

    static constexpr uint32_t kService = 1;
    static constexpr uint32_t kClient = 2;
    Router router_;
    uint32_t foo_ = 0;
};

// Connections of distinct processes up to the bound in all are served; one more is refused
// until one of them has gone.
TEST_F(RouterBounds, ConnectionsInAll)
{
    uint32_t id = 3;
    for (; id <= Router::kMaxConnections; id++)
        ASSERT_EQ(router_.open(id, pid_t(id)), android::OK) << "connection " << id;
    // The last one admitted is served like any other.
    EXPECT_NE(check_foo(Router::kMaxConnections), 0u);
    EXPECT_EQ(router_.open(id, pid_t(id)), -EMFILE);
    EXPECT_EQ(router_.connections().size(), Router::kMaxConnections);
    expect_call_answered();
    router_.close(Router::kMaxConnections);
    EXPECT_EQ(router_.open(id, pid_t(id)), android::OK);
    EXPECT_NE(check_foo(id), 0u);
    expect_call_answered();
}

// Unfinished frames across many connections fill the shared budget: up to it every
// connection is read, at it those already past their own allowance are held back (not cut
// off), while the client and the service, within their allowance, are still served.
TEST_F(RouterBounds, InputBudgetInAll)
{
    // Each flooder starts a frame of the largest parcel and leaves it a byte short.
    const uint32_t header[8] = {kRawTransaction, foo_, 1, 0, 0, 0, uint32_t(android::wire::kMaxDataSize), 0};
    std::vector<uint8_t> start(reinterpret_cast<const uint8_t*>(header),
                               reinterpret_cast<const uint8_t*>(header) + sizeof(header));
    const size_t frame = start.size() + android::wire::kMaxDataSize;
    start.resize(frame - 1, 0);
    std::vector<uint32_t> flooders;
    // Distinct processes, so the per-process bound plays no part.
    for (uint32_t id = 3; router_.buffered() + start.size() <= Router::kBufferBudget - 1; id++) {
        ASSERT_EQ(router_.open(id, pid_t(id)), android::OK);
        ASSERT_GT(router_.wanted(id), 0u);
        send(id, start);
        flooders.push_back(id);
    }
    ASSERT_FALSE(flooders.empty());
    // The last flooder takes the rest of the budget but one byte.
    uint32_t last = flooders.back() + 1;
    ASSERT_EQ(router_.open(last, pid_t(last)), android::OK);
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

    // Once a flooder has gone, the others are read again.
    router_.close(flooders.front());
    EXPECT_GT(router_.wanted(last), 0u);
    expect_call_answered();
}

} // namespace
} // namespace tavrin_test
