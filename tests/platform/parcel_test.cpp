// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Parcel and the strings in-process: malformed data read safely, and the text conversions.
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/TextOutput.h>

namespace {

using android::BAD_VALUE;
using android::OK;
using android::Parcel;
using android::String16;
using android::String8;

Parcel parcel_of(const std::vector<int32_t>& words, const std::vector<uint32_t>& objects = {})
{
    Parcel p;
    EXPECT_EQ(p.setIpcData(reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4, objects.data(),
                           objects.size()),
              OK);
    return p;
}

// Makes sure a string that the data cannot hold is refused without reading past the data and
// without moving the position; catches overflowing length arithmetic and missing terminators.
TEST(PlatformParcel, RefusesMalformedStrings)
{
    const struct {
        const char* name;
        std::vector<int32_t> words;
    } cases[] = {
        {"negative length", {-2, 0}},
        {"length past the data", {3, 0x00620061}},
        {"huge length", {0x7fffffff, 0}},
        {"no terminating unit", {2, 0x00620061, 0x00640063}},
    };
    for (const auto& c : cases) {
        Parcel p = parcel_of(c.words);
        String16 text(u"unchanged", 9);
        EXPECT_EQ(p.readString16(&text), BAD_VALUE) << c.name;
        EXPECT_EQ(p.dataPosition(), 0u) << c.name;
        EXPECT_EQ(text, String16("unchanged")) << c.name;
    }
    String16 text("x");
    EXPECT_EQ(parcel_of({-1}).readString16(&text), OK);
    EXPECT_TRUE(text.empty());
}

// Makes sure only the places a parcel lists as objects are read as binder references, and that
// the list itself is checked; catches plain data being taken for a reference.
TEST(PlatformParcel, ObjectsOnlyWhereListed)
{
    const std::vector<int32_t> handle{int32_t(Parcel::kTypeHandle), int32_t(Parcel::kObjectFlags), 5, 0};
    EXPECT_EQ(parcel_of(handle).readStrongBinder(), nullptr);
    android::flat_binder_object object;
    EXPECT_NE(parcel_of(handle).readObject(&object), OK);
    EXPECT_NE(parcel_of(handle, {0}).readStrongBinder(), nullptr);

    Parcel p;
    const uint8_t data[32] = {};
    const std::vector<std::vector<uint32_t>> bad_lists{{2}, {20}, {0, 8}, {16, 0}};
    for (const auto& list : bad_lists)
        EXPECT_EQ(p.setIpcData(data, sizeof(data), list.data(), list.size()), BAD_VALUE);
    const uint32_t two[] = {0, 16};
    EXPECT_EQ(p.setIpcData(data, sizeof(data), two, 2), OK);
}

// UTF-8 in, UTF-16 out and back, with ill-formed pieces replaced rather than passed on.
TEST(PlatformString, ConvertsBetweenEncodings)
{
    const struct {
        const char* utf8;
        std::u16string utf16;
    } cases[] = {
        {"hi", u"hi"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", u"\u00e9\u20ac\U0001F600"},
        {"a\xff"
         "b",
         u"a\uFFFDb"},                 // a byte that starts nothing
        {"\xc0\xaf", u"\uFFFD"},       // overlong '/'
        {"\xed\xa0\x80", u"\uFFFD"},   // an encoded surrogate
        {"\xe2\x82", u"\uFFFD\uFFFD"}, // cut short
    };
    for (const auto& c : cases) {
        String16 wide(c.utf8);
        EXPECT_EQ(std::u16string(wide.string(), wide.size()), c.utf16) << c.utf8;
    }
    EXPECT_STREQ(String8(String16("\xc3\xa9\xf0\x9f\x98\x80")).string(), "\xc3\xa9\xf0\x9f\x98\x80");
    const char16_t lone[] = {u'a', 0xD800, u'b'};
    EXPECT_STREQ(String8(String16(lone, 3)).string(),
                 "a\xef\xbf\xbd"
                 "b");
}

class StringOutput : public android::TextOutput {
public:
    android::status_t print(const char* text, size_t bytes) override
    {
        text_.append(text, bytes);
        return OK;
    }
    std::string text_;
};

// A parcel whose size is no multiple of four shows its last bytes as a short word.
TEST(PlatformParcel, PrintsShortLastWord)
{
    const uint8_t data[6] = {'a', 'b', 'c', 'd', 0x01, 'f'};
    Parcel p;
    ASSERT_EQ(p.setIpcData(data, sizeof(data), nullptr, 0), OK);
    StringOutput out;
    p.print(out);
    EXPECT_EQ(out.text_, "Parcel(6 bytes)\n  0x00000000: 64636261 6601                       'abcd.f'");
    StringOutput empty;
    Parcel().print(empty);
    EXPECT_EQ(empty.text_, "Parcel(0 bytes)");
}

} // namespace
