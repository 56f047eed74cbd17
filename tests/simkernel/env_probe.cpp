// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Opens the path it is given and prints the result, so tests can see how the simulated kernel,
// set up from the environment alone, treated the open.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        printf("errno %d\n", errno);
        return 1;
    }
    printf("opened\n");
    close(fd);
    return 0;
}
