// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The client's connection, in a process of its own, against a stand-in manager on a socket of the
// test: a frame the client cannot take leaves no half-read bytes behind to be read as the next frame.
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "wire.h"

namespace {

using android::Parcel;
using android::ProcessState;

// Makes sure an oversized reply drops the connection instead of leaving its body in the
// socket; catches a later call reading that body as a frame of its own.
TEST(ServiceClientConnection, OversizedReplyDropsTheConnection)
{
    char folder[] = "/tmp/tavrin-binder-client-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/binder";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(listener, 1), 0);

    // The client's connection is its process's for good, and so is its breaking: each run
    // of the test has a process of its own, forked before any thread is started.
    int statuses[2];
    ASSERT_EQ(pipe(statuses), 0);
    pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
        setenv("TAVRIN_BINDER_PATH", path.c_str(), 1);
        Parcel reply;
        const android::status_t got[2] = {ProcessState::self().transact(0, 1, Parcel(), &reply, 0),
                                          ProcessState::self().transact(0, 1, Parcel(), &reply, 0)};
        _exit(write(statuses[1], got, sizeof(got)) == ssize_t(sizeof(got)) ? 0 : 1);
    }
    close(statuses[1]);

    // Admits the client, then answers its first request with a header claiming more than
    // any frame may carry, then bytes that would read as a well-formed reply with status 0.
    std::thread manager([listener] {
        pollfd incoming{listener, POLLIN, 0};
        if (poll(&incoming, 1, 10000) != 1)
            return;
        int fd = accept(listener, nullptr, nullptr);
        std::vector<uint8_t> admitted = android::wire::admission(android::OK);
        send(fd, admitted.data(), admitted.size(), MSG_NOSIGNAL);
        uint32_t request[8];
        recv(fd, request, sizeof(request), MSG_WAITALL);
        std::vector<uint8_t> body(request[6] + request[7] * 4);
        if (!body.empty())
            recv(fd, body.data(), body.size(), MSG_WAITALL);
        const uint32_t oversized[8] = {
            android::wire::kCommandReply, 0, 0, 0, 0, 0, uint32_t(android::wire::kMaxDataSize) + 1, 0};
        const uint32_t well_formed[8] = {android::wire::kCommandReply, 0, 0, 0, 0, 0, 0, 0};
        send(fd, oversized, sizeof(oversized), MSG_NOSIGNAL);
        send(fd, well_formed, sizeof(well_formed), MSG_NOSIGNAL);
        // Held open until the client has given up on it.
        char byte;
        recv(fd, &byte, 1, 0);
        close(fd);
    });

    android::status_t got[2] = {0, 0};
    EXPECT_EQ(read(statuses[0], got, sizeof(got)), ssize_t(sizeof(got)));
    close(statuses[0]);
    int status = -1;
    waitpid(client, &status, 0);
    manager.join();
    EXPECT_EQ(got[0], -EPROTO);
    EXPECT_EQ(got[1], android::DEAD_OBJECT);
    EXPECT_EQ(status, 0);
    close(listener);
    unlink(path.c_str());
    rmdir(folder);
}

} // namespace
