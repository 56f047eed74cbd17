// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Text streams: aout on standard output, aerr on standard error, and the << operators on them.
#pragma once

#include <stddef.h>

#include <utils/Errors.h>

namespace android {

class String8;
class String16;

class TextOutput {
public:
    virtual ~TextOutput();
    // Writes the bytes as one piece.
    virtual status_t print(const char* text, size_t bytes) = 0;
};

// Unbuffered: every piece reaches its descriptor before the operator returns.
extern TextOutput& aout;
extern TextOutput& aerr;

// Writes a newline.
TextOutput& endl(TextOutput& to);

TextOutput& operator<<(TextOutput& to, TextOutput& (*manipulator)(TextOutput&));
TextOutput& operator<<(TextOutput& to, const char* text);
TextOutput& operator<<(TextOutput& to, char c);
// Numbers are written in decimal.
TextOutput& operator<<(TextOutput& to, int value);
TextOutput& operator<<(TextOutput& to, unsigned int value);
TextOutput& operator<<(TextOutput& to, long value);
TextOutput& operator<<(TextOutput& to, unsigned long value);
TextOutput& operator<<(TextOutput& to, long long value);
TextOutput& operator<<(TextOutput& to, unsigned long long value);
TextOutput& operator<<(TextOutput& to, const String8& text);
// Written as UTF-8.
TextOutput& operator<<(TextOutput& to, const String16& text);

} // namespace android
