// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A string of UTF-16 code units, made from 8-bit (UTF-8) text or from units.
#pragma once

#include <stddef.h>

#include <string>

namespace android {

class String16 {
public:
    String16() = default;
    // Decodes UTF-8; a byte that does not start a well-formed sequence becomes U+FFFD.
    explicit String16(const char* utf8);
    String16(const char* utf8, size_t bytes);
    String16(const char16_t* units, size_t count);

    // The units, terminated by a zero unit.
    const char16_t* string() const { return units_.c_str(); }
    // Number of UTF-16 units, without the terminating zero.
    size_t size() const { return units_.size(); }
    bool empty() const { return units_.empty(); }

    bool operator==(const String16& other) const { return units_ == other.units_; }
    bool operator!=(const String16& other) const { return units_ != other.units_; }

private:
    std::u16string units_;
};

} // namespace android
