// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A string of 8-bit characters (UTF-8 when made from a String16).
#pragma once

#include <stddef.h>

#include <string>

namespace android {

class String16;

class String8 {
public:
    String8() = default;
    explicit String8(const char* text);
    String8(const char* text, size_t bytes);
    // Encodes as UTF-8; an unpaired surrogate becomes U+FFFD.
    explicit String8(const String16& text);

    void append(const char* text, size_t bytes);
    void append(char c) { bytes_.push_back(c); }

    // The bytes, terminated by a zero byte.
    const char* string() const { return bytes_.c_str(); }
    size_t size() const { return bytes_.size(); }

    bool operator==(const String8& other) const { return bytes_ == other.bytes_; }
    bool operator!=(const String8& other) const { return bytes_ != other.bytes_; }

private:
    std::string bytes_;
};

} // namespace android
