// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A forked process on the far end of a socket pair, the way a buffer's handle reaches a client.
#pragma once

#include <sys/types.h>

#include <functional>

namespace tavrin_test {

class SocketChild {
public:
    // Forks a child that runs `body` on its end of the pair and exits with what it returns.
    explicit SocketChild(const std::function<int(int socket)>& body);
    ~SocketChild(); // closes this end; kills and reaps a child not waited for
    SocketChild(const SocketChild&) = delete;
    SocketChild& operator=(const SocketChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int socket() const { return socket_; } // this process's end
    // Closes this end and waits for the child: its exit status, 128 + the signal that ended
    // it, or -1 when it cannot be waited for.
    int wait();

private:
    pid_t pid_ = -1;
    int socket_ = -1;
};

} // namespace tavrin_test
