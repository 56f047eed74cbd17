// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// This process's mappings of memfds, as /proc/self/maps lists them. Every simulated device and
// every ashmem region is a memfd, so these are what mapping and unmapping a buffer change.
#pragma once

#include <string>
#include <vector>

namespace tavrin_test {

// The lines of the mappings of the memfd NAME, or of every memfd when NAME is null.
std::vector<std::string> memfd_mappings(const char* name = nullptr);
// How many mappings of the memfd NAME there are.
int memfd_mapping_count(const char* name);

// Whether ADDR lies in a mapping of the memfd NAME. The name matters: an address unmapped a
// moment ago may already hold some other mapping.
bool is_mapped(const void* addr, const char* name);

} // namespace tavrin_test
