// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// How much memory lies behind a descriptor, asked the way the board's drivers answer it.
#pragma once

#include <stdint.h>
#include <sys/stat.h>

namespace qmx2d {

// File offsets of the memory behind a descriptor, the end exclusive.
struct Extent {
    uint64_t start;
    uint64_t end;
};

// The memory behind fd (whose status is st), by its kind: display memory by its fixed screen
// information, a pmem file by the region mapped on it, an ashmem region by its size request, a
// regular file (a memfd) by its size once it is sealed against shrinking. 0; -EINVAL for memory
// of any other kind or memory that can still shrink, which a mapping could lose under the
// engine; or the negative errno of a failed request.
int memory_extent(int fd, const struct stat64& st, Extent* extent);

} // namespace qmx2d
