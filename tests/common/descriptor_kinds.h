// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// One descriptor of each kind a buffer handle can arrive with, for the tables that check what a
// receiver makes of the memory behind a descriptor. Made on the simulated board (its
// framebuffer, pmem and ashmem drivers), so the kernel must be on.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace tavrin_test {

enum class DescriptorKind { Framebuffer, Pmem, Ashmem, SealedMemfd, UnsealedMemfd, Pipe };

std::vector<DescriptorKind> all_descriptor_kinds();
// "Framebuffer", "Pmem", ...: a row name for a parameterised test.
std::string kind_name(DescriptorKind kind);
// How a test shows a kind: its name.
void PrintTo(DescriptorKind kind, std::ostream* os);

// A descriptor, with what it holds; it closes its descriptors when it goes.
class KindedDescriptor {
public:
    // A descriptor of `kind` holding `size` bytes (a multiple of the page), or for the
    // framebuffer the whole display memory. fd() is negative when it could not be made.
    KindedDescriptor(DescriptorKind kind, uint32_t size);
    ~KindedDescriptor();
    KindedDescriptor(const KindedDescriptor&) = delete;
    KindedDescriptor& operator=(const KindedDescriptor&) = delete;

    DescriptorKind kind() const { return kind_; }
    int fd() const { return fd_; }
    // The memory a handle on it may name, as the handle's offset counts: [start, start + length).
    uint32_t start() const { return start_; }
    uint32_t length() const { return length_; }
    // Whether a receiver may map it at all: its kernel tells its size and no holder can shrink it.
    bool holds_memory() const { return kind_ != DescriptorKind::UnsealedMemfd && kind_ != DescriptorKind::Pipe; }

private:
    DescriptorKind kind_;
    int fd_ = -1;
    int other_ = -1; // the pmem master, or the pipe's other end
    uint32_t start_ = 0;
    uint32_t length_ = 0;
};

} // namespace tavrin_test
