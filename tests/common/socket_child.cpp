// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// SocketChild: fork, one end of a sequenced-packet pair each, and the child's exit status.
#include "socket_child.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin_test {

SocketChild::SocketChild(const std::function<int(int socket)>& body)
{
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(sockets[0]);
        _exit(body(sockets[1]));
    }
    close(sockets[1]);
    if (pid_ < 0) {
        close(sockets[0]);
        return;
    }
    socket_ = sockets[0];
}

SocketChild::~SocketChild()
{
    if (pid_ > 0)
        kill(pid_, SIGKILL);
    wait();
}

int SocketChild::wait()
{
    if (socket_ >= 0)
        close(socket_);
    socket_ = -1;
    int status = -1;
    pid_t pid = pid_;
    pid_ = -1;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tavrin_test
