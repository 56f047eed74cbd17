// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Makes a region through the platform's ashmem_create_region and prints what it is, so tests
// can see what the platform gives with the simulated kernel on and with it off.
#include <board/ashmem.h>
#include <cutils/ashmem.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

int main()
{
    int fd = ashmem_create_region("probe", 8192);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) < 0) {
        printf("errno %d\n", errno);
        return 1;
    }
    if (S_ISCHR(st.st_mode))
        printf("device of %d bytes\n", ioctl(fd, ASHMEM_GET_SIZE));
    else
        printf("file of %lld bytes, seals %#x\n", static_cast<long long>(st.st_size), fcntl(fd, F_GET_SEALS));
    close(fd);
    return 0;
}
