// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// String16: UTF-16 strings.
#include <utils/String16.h>

#include <string.h>

#include "unicode.h"

namespace android {

String16::String16(const char* utf8) : String16(utf8, utf8 ? strlen(utf8) : 0) {}

String16::String16(const char* utf8, size_t bytes)
{
    if (utf8)
        units_ = utf8_to_utf16(utf8, bytes);
}

String16::String16(const char16_t* units, size_t count)
{
    if (units)
        units_.assign(units, count);
}

} // namespace android
