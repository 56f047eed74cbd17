// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated ashmem driver ("/dev/ashmem"), as tests see it.
//
// Each open is a new region: named, sized and given a protection mask on its descriptor, and
// sized once for good by its first mapping. fstat of a descriptor tells a character device of
// size 0 in every process that holds one; ftruncate and the seal commands are refused, as for
// any device. A region has no settings.
#pragma once

namespace simk {

// The file a region's mappings show in /proc/self/maps, as "/memfd:" and this name, whatever
// the region is called.
constexpr char kAshmemFile[] = "simkernel.ashmem";
// Where a region's first byte lies in that file, as the mappings' offsets there tell.
constexpr unsigned long kAshmemFileOffset = 4096;

} // namespace simk
