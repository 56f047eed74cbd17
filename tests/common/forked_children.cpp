// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
#include "forked_children.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin_test {

ForkedChildren fork_children(int children, int wait_ms, const std::function<int()>& body)
{
    ForkedChildren result;
    for (int i = 0; i < children && !result.hung; i++) {
        pid_t pid = fork();
        if (pid < 0) {
            result.failed++;
            break;
        }
        if (pid == 0)
            _exit(body());
        int status = -1;
        pid_t done = 0;
        for (int waited = 0; waited < wait_ms && done == 0; waited++) {
            done = waitpid(pid, &status, WNOHANG);
            if (done == 0)
                usleep(1000);
        }
        if (done == 0) {
            result.hung++;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (status != 0) {
            result.failed++;
        }
    }
    return result;
}

} // namespace tavrin_test
