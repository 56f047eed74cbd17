// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: a reply parcel from a service, read and printed the ways the service tool and
// the service-manager client read replies.
//
// Input: the reply's data bytes, without binder objects.
#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/String8.h>
#include <utils/TextOutput.h>

#include "fuzz_fail.h"

#include <string>

namespace {

constexpr size_t kBytesPerLine = 16;

class StringOutput : public android::TextOutput {
public:
    android::status_t print(const char* text, size_t bytes) override
    {
        text_.append(text, bytes);
        return android::OK;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A string read from a reply survives being written and read again, and its UTF-8 form is
// stable under another round through UTF-16.
void check_string(const android::String16& text)
{
    android::Parcel copy;
    if (copy.writeString16(text) != android::OK)
        fuzz_fail("a string read cannot be written back");
    android::String16 again;
    if (copy.readString16(&again) != android::OK || !(again == text))
        fuzz_fail("a string written back reads differently");
    android::String8 narrow(text);
    android::String8 renarrowed(android::String16(narrow.string(), narrow.size()));
    if (!(renarrowed == narrow))
        fuzz_fail("UTF-8 made from UTF-16 is not stable");
}

// The dump: one header, then one line per 16 bytes with nothing unprintable in it.
void check_print(const android::Parcel& reply)
{
    StringOutput out;
    reply.print(out);
    const std::string& text = out.text();
    std::string header = "Parcel(" + std::to_string(reply.dataSize()) + " bytes)";
    if (text.compare(0, header.size(), header) != 0)
        fuzz_fail("the dump does not begin with the size");
    size_t lines = 0;
    for (char c : text) {
        if (c == '\n')
            lines++;
        else if (c < 0x20 || c > 0x7e)
            fuzz_fail("the dump holds an unprintable byte");
    }
    if (lines != (reply.dataSize() + kBytesPerLine - 1) / kBytesPerLine)
        fuzz_fail("the dump has the wrong number of lines");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    android::Parcel reply;
    if (reply.setIpcData(data, size, nullptr, 0) != android::OK)
        fuzz_fail("plain data refused");

    // An interface descriptor, as the tool asks for before a call, or one name of the
    // listing, which comes one to a reply.
    check_string(reply.readString16());
    if (reply.dataPosition() > reply.dataSize())
        fuzz_fail("reading went past the data");

    check_print(reply);
    return 0;
}
