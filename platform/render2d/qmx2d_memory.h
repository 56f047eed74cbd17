// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// How the 2D engine reaches an image's bytes: at its base address, or through its descriptor
// in one of the few mappings the engine keeps between calls.
#pragma once

#include <render2d/qmx2drender.h>

#include <stdint.h>

#include <mutex>

namespace qmx2d {

// Keeps the engine's mappings of descriptors still for as long as the lock is held; a call
// that reaches an image through its descriptor holds it until it has drawn.
std::unique_lock<std::mutex> hold_mappings();
// Unmaps every mapping kept; the caller does not hold the lock.
void forget_mappings();

// The first length bytes of one image in this process.
class Pixels {
public:
    // 0; -EINVAL when the memory behind the descriptor does not hold length bytes from the
    // offset or can still shrink; or the negative errno of a failed request or mapping. An image
    // without a base address needs hold_mappings() held for as long as data() is used.
    int reach(const _qmx_img& img, uint64_t length, bool writable);
    uint32_t* data() const { return reinterpret_cast<uint32_t*>(data_); }

private:
    uint8_t* data_ = nullptr;
};

} // namespace qmx2d
