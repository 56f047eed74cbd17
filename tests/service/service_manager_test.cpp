// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The service manager process: registrations over the lives of the hosts, and its
// resistance to peers that do not follow the protocol.
#include <gtest/gtest.h>

#include <errno.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "binder_fixture.h"

namespace tavrin_test {
namespace {

using ServiceManagerTest = BinderFixture;

// A second registration of a name takes its place; a host that goes takes its services along.
TEST_F(ServiceManagerTest, NamesFollowTheirHosts)
{
    start_manager();
    Child& first = start_host({{"echo", "a", "tavrin.test.IOld"}, {"echo", "b", "tavrin.test.IB"}});
    Child& second = start_host({{"echo", "a", "tavrin.test.INew"}});
    EXPECT_EQ(run_tool({"list"}).out, "Found 2 services:\n0\ta: [tavrin.test.INew]\n1\tb: [tavrin.test.IB]\n");

    stop_host(second);
    EXPECT_EQ(run_tool({"list"}).out, "Found 1 services:\n0\tb: [tavrin.test.IB]\n");
    stop_host(first);
    EXPECT_EQ(run_tool({"check", "b"}).out, "Service b: not found\n");
}

int connect_raw(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Eight 32-bit words: command, target, code, flags, status, id, data size, object count.
struct RawFrame {
    uint32_t words[8];
};

// Makes sure a peer sending frames the manager cannot accept is cut off while everyone else
// is still served; catches a crash, a hang, or a read past the frame.
TEST_F(ServiceManagerTest, DropsMalformedPeers)
{
    start_manager();
    start_host({{"echo", "a", "tavrin.test.IA"}});
    const RawFrame bad[] = {
        {{99, 0, 1, 0, 0, 0, 0, 0}},                 // no such command
        {{1, 0, 1, 0, 0, 0, 0x7fffffff, 0}},         // larger than any parcel
        {{1, 0, 1, 0, 0, 0, 4, 1}},                  // an object that does not fit its data
    };
    for (const RawFrame& frame : bad) {
        int fd = connect_raw(rendezvous_);
        ASSERT_GE(fd, 0);
        char padding[16] = {};
        ASSERT_EQ(send(fd, frame.words, sizeof(frame.words), MSG_NOSIGNAL), ssize_t(sizeof(frame.words)));
        send(fd, padding, sizeof(padding), MSG_NOSIGNAL);
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        // Closed with the padding still unread, the connection may end in a reset instead.
        char byte;
        errno = 0;
        ssize_t got = recv(fd, &byte, 1, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET))
            << "the manager kept the connection: recv " << got << " errno " << errno;
        close(fd);
    }
    EXPECT_EQ(run_tool({"list"}).out, "Found 1 services:\n0\ta: [tavrin.test.IA]\n");
}

// Sends one frame with `parcel` as its data and returns the status of the reply.
int32_t transact_raw(int fd, uint32_t target, uint32_t code, const android::Parcel& parcel)
{
    RawFrame header{{1, target, code, 0, 0, 0, uint32_t(parcel.dataSize()), uint32_t(parcel.objects().size())}};
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(header.words),
                               reinterpret_cast<const uint8_t*>(header.words) + sizeof(header.words));
    bytes.insert(bytes.end(), parcel.data(), parcel.data() + parcel.dataSize());
    const uint8_t* offsets = reinterpret_cast<const uint8_t*>(parcel.objects().data());
    bytes.insert(bytes.end(), offsets, offsets + parcel.objects().size() * sizeof(uint32_t));
    if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
        return 1;
    RawFrame reply;
    if (recv(fd, reply.words, sizeof(reply.words), MSG_WAITALL) != sizeof(reply.words) || reply.words[0] != 2)
        return 1;
    std::vector<uint8_t> rest(reply.words[6] + 4 * reply.words[7]);
    if (!rest.empty() && recv(fd, rest.data(), rest.size(), MSG_WAITALL) != ssize_t(rest.size()))
        return 1;
    return static_cast<int32_t>(reply.words[4]);
}

// Makes sure a handle that was never handed out can be neither called nor registered: the
// manager answers with an error instead of forwarding or storing it.
TEST_F(ServiceManagerTest, RefusesForgedHandles)
{
    using android::Parcel;
    start_manager();
    int fd = connect_raw(rendezvous_);
    ASSERT_GE(fd, 0);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    EXPECT_EQ(transact_raw(fd, 12345, 1, Parcel()), -EPIPE);
    Parcel add;
    add.writeInterfaceToken(android::IServiceManager::descriptor());
    add.writeString16(android::String16("forged"));
    add.writeObject({Parcel::kTypeHandle, Parcel::kObjectFlags, 777, 0});
    EXPECT_EQ(transact_raw(fd, 0, android::IServiceManager::ADD_SERVICE_TRANSACTION, add), -EINVAL);
    close(fd);
    EXPECT_EQ(run_tool({"list"}).out, "Found 0 services:\n");
}

} // namespace
} // namespace tavrin_test
