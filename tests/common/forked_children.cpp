// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
#include "forked_children.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monotonic_clock.h"

namespace tavrin_test {
namespace {

// A body that blocks on nothing never sleeps this long with its processor time standing still.
constexpr long long kAsleepMs = 2000;
// A bound for a child that neither ends nor sleeps, far above what any body takes under an
// emulator on a loaded machine, so that only a child spinning for good reaches it.
constexpr long long kRunningMs = 120000;

struct Activity {
    bool asleep = false;          // in an interruptible sleep, as a thread waiting on a futex is
    unsigned long long ticks = 0; // user and system time used so far
};

// What /proc tells of the process; false once it has gone.
bool activity_of(pid_t pid, Activity* out)
{
    char path[32];
    snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = fopen(path, "re");
    if (!f)
        return false;
    char line[1024];
    const bool got = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    // The name in parentheses may hold anything: the fields are read after its closing one.
    const char* rest = got ? strrchr(line, ')') : nullptr;
    char state = 0;
    unsigned long long utime = 0, stime = 0;
    if (!rest || sscanf(rest + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &utime, &stime) != 3)
        return false;
    out->asleep = state == 'S';
    out->ticks = utime + stime;
    return true;
}

// Waits for the child to end; false when it hung.
bool wait_for(pid_t pid, int* status)
{
    const long long start = now_ms();
    long long asleep_since = -1;
    unsigned long long ticks = 0;
    for (;;) {
        pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0) {
            *status = -1;
            return true;
        }
        const long long now = now_ms();
        if (now - start > kRunningMs)
            return false;
        Activity seen;
        if (activity_of(pid, &seen) && seen.asleep && (asleep_since < 0 || seen.ticks == ticks)) {
            if (asleep_since < 0) {
                asleep_since = now;
                ticks = seen.ticks;
            } else if (now - asleep_since > kAsleepMs) {
                return false;
            }
        } else {
            asleep_since = -1;
        }
        usleep(1000);
    }
}

} // namespace

ForkedChildren fork_children(int children, const std::function<int()>& body)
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
        if (!wait_for(pid, &status)) {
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
