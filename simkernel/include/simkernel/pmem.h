// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated pmem driver ("/dev/pmem"), as tests configure and read it.
//
// One physically contiguous region. Every open of the node is a file of that region; a file
// connected to another (the master) with PMEM_CONNECT may map ranges of it with PMEM_MAP and
// give them back with PMEM_UNMAP, and PMEM_GET_SIZE tells the range mapped on a file. A closed
// file is forgotten with what it had mapped. Settings: "pmem.size=BYTES".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace simk {

struct PmemConfig {
    uint32_t size = 16u << 20; /* bytes */
};

struct PmemRange {
    uint32_t offset; /* bytes */
    uint32_t length; /* bytes */
    bool operator==(const PmemRange& o) const { return offset == o.offset && length == o.length; }
};

struct PmemReading {
    int opens = 0;                 // files opened on the node
    int connects = 0;              // successful PMEM_CONNECT requests
    std::vector<PmemRange> mapped; // ranges mapped by PMEM_MAP and not yet unmapped, in order
    size_t files = 0;              // files of the node still open (or mapped)
};

// Replaces the region by a new one of the configured size (files of the old one stay what
// they were, but the driver no longer knows them).
void configure_pmem(const PmemConfig& config);
PmemConfig pmem_config();
PmemReading pmem_reading();

} // namespace simk
