// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Conversions between UTF-8 and UTF-16 shared by the two string classes.
#pragma once

#include <stddef.h>

#include <string>

namespace android {

// Ill-formed input never fails: each offending piece becomes U+FFFD.
std::u16string utf8_to_utf16(const char* text, size_t bytes);
std::string utf16_to_utf8(const char16_t* units, size_t count);

} // namespace android
