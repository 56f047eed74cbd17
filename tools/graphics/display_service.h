// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The display as a binder service: tells how many frames the compositor posted, and how.
#pragma once

#include <binder/Binder.h>

namespace tavrin_graphics {

// Frames posted on "fb0", by the way the display came to show them.
struct PostCounts {
    int copied = 0;  // copied into the first screen
    int flipped = 0; // shown by panning to a slot
};

// Transaction FRAMES (1), no arguments. Reply: status 0, the number of frames posted, then for
// each path its name ("copy", "flip") and its count.
class DisplayService : public android::BBinder {
public:
    enum : uint32_t { FRAMES = android::IBinder::FIRST_CALL_TRANSACTION };
    static constexpr const char* kDescriptor = "tavrin.demo.IDisplay";

    explicit DisplayService(const PostCounts& counts);

protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override;

private:
    PostCounts counts_;
};

} // namespace tavrin_graphics
