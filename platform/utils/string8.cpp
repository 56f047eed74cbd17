// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// String8: 8-bit strings.
#include <utils/String8.h>

#include <string.h>

#include <utils/String16.h>

#include "unicode.h"

namespace android {

String8::String8(const char* text) : String8(text, text ? strlen(text) : 0) {}

String8::String8(const char* text, size_t bytes)
{
    if (text)
        bytes_.assign(text, bytes);
}

String8::String8(const String16& text) : bytes_(utf16_to_utf8(text.string(), text.size())) {}

void String8::append(const char* text, size_t bytes)
{
    if (text)
        bytes_.append(text, bytes);
}

} // namespace android
