// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// How the 2D engine reaches an image's bytes: at its base address, or through its descriptor.
#pragma once

#include <render2d/qmx2drender.h>

#include <stdint.h>

namespace qmx2d {

// The first length bytes of one image in this process, for as long as this object lives.
class Pixels {
public:
    Pixels() = default;
    ~Pixels();
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;

    // 0, -EINVAL when the memory behind the descriptor ends before length bytes from the
    // offset, or the negative errno of a failed fstat or mapping.
    int reach(const _qmx_img& img, uint64_t length, bool writable);
    uint32_t* data() const { return reinterpret_cast<uint32_t*>(data_); }

private:
    void* mapping_ = nullptr;
    size_t mapping_length_ = 0;
    uint8_t* data_ = nullptr;
};

} // namespace qmx2d
