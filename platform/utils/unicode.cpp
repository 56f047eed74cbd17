// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// UTF-8 <-> UTF-16 conversion.
#include "unicode.h"

#include <stdint.h>

namespace android {

namespace {

// Converts text between UTF-8 and UTF-16, one code point at a time. Each direction decodes a code
// point from its input, puts U+FFFD in place of an ill-formed piece, and encodes the result in the
// other form, so a conversion runs to the end of its input.
constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Decodes one code point at text[*pos], advancing *pos past what it consumed.
char32_t decode_utf8(const unsigned char* text, size_t bytes, size_t* pos)
{
    unsigned char lead = text[*pos];
    size_t length;
    char32_t cp, min;
    if (lead < 0x80) {
        ++*pos;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // min is the smallest code point that needs this length. C0 80 decodes to 0, which is
        // below 0x80, and so is refused as overlong.
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++*pos;
        return kReplacement;
    }
    // Only the lead byte is consumed when the input ends early, so E2 82 at the end gives two
    // U+FFFD, one for each byte.
    if (bytes - *pos < length) {
        ++*pos;
        return kReplacement;
    }
    for (size_t i = 1; i < length; i++) {
        // The byte that broke the sequence is decoded afresh: C3 41 gives U+FFFD and then "A".
        if (!is_continuation(text[*pos + i])) {
            ++*pos;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (text[*pos + i] & 0x3F);
    }
    *pos += length;
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    return cp;
}

void encode_utf8(char32_t cp, std::string* out)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string utf8_to_utf16(const char* text, size_t bytes)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    std::u16string out;
    // Enough for the whole result, since no sequence yields more units than it has bytes.
    out.reserve(bytes);
    for (size_t pos = 0; pos < bytes;) {
        char32_t cp = decode_utf8(in, bytes, &pos);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // U+1F600 leaves 0xF600 here; its upper ten bits give D83D and its lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        }
    }
    return out;
}

std::string utf16_to_utf8(const char16_t* units, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; i++) {
        char32_t cp = units[i];
        // The index is checked before the next unit is read, so a high surrogate at the very end
        // counts as unpaired.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        encode_utf8(cp, &out);
    }
    return out;
}

} // namespace android
