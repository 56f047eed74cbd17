// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Descriptor count from /proc/self/fd.
#include "fd_count.h"

#include <fcntl.h>
#include <unistd.h>

namespace tavrin_test {

int open_fd_count()
{
    // Probing each number avoids opendir, which the simulated kernel may serve.
    int n = 0;
    long max = sysconf(_SC_OPEN_MAX);
    for (int fd = 0; fd < max && fd < 4096; fd++)
        if (fcntl(fd, F_GETFD) != -1)
            n++;
    return n;
}

} // namespace tavrin_test
