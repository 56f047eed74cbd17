// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// TextOutput: the stream operators and the standard-output and standard-error streams.
#include <utils/TextOutput.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <utils/String16.h>
#include <utils/String8.h>

namespace android {

namespace {

// Sends text to standard output and standard error without buffering, and turns values into that
// text. The stream operators format or convert a value, pass the bytes to the stream's print and
// hand back the stream so that calls chain. aout and aerr expose the two descriptor streams
// through the TextOutput interface.
class FdTextOutput : public TextOutput {
public:
    explicit FdTextOutput(int fd) : fd_(fd) {}

    status_t print(const char* text, size_t bytes) override
    {
        while (bytes > 0) {
            // write may take only part of the text: if it takes 6 of 10 bytes, the next round
            // starts 6 further on with 4 left.
            ssize_t written = ::write(fd_, text, bytes);
            if (written < 0) {
                // An interrupted write took nothing, so the same bytes are tried again. After
                // another error, bytes from earlier rounds are already out.
                if (errno == EINTR)
                    continue;
                return -errno;
            }
            text += written;
            bytes -= static_cast<size_t>(written);
        }
        return OK;
    }

private:
    int fd_;
};

FdTextOutput stdout_stream(STDOUT_FILENO);
FdTextOutput stderr_stream(STDERR_FILENO);

template <typename T>
TextOutput& print_number(TextOutput& to, const char* format, T value)
{
    // The longest 64-bit value, -9223372036854775808, needs 20 characters and the terminator, so
    // 24 bytes hold it.
    char text[24];
    int length = snprintf(text, sizeof(text), format, value);
    to.print(text, static_cast<size_t>(length));
    return to;
}

} // namespace

TextOutput& aout = stdout_stream;
TextOutput& aerr = stderr_stream;

TextOutput::~TextOutput() = default;

TextOutput& endl(TextOutput& to)
{
    to.print("\n", 1);
    return to;
}

TextOutput& operator<<(TextOutput& to, TextOutput& (*manipulator)(TextOutput&))
{
    // Makes "aout << endl" work: endl arrives as a function pointer and is called with the stream.
    return manipulator(to);
}

TextOutput& operator<<(TextOutput& to, const char* text)
{
    to.print(text, strlen(text));
    return to;
}

TextOutput& operator<<(TextOutput& to, char c)
{
    to.print(&c, 1);
    return to;
}

TextOutput& operator<<(TextOutput& to, int value)
{
    return print_number(to, "%d", value);
}
TextOutput& operator<<(TextOutput& to, unsigned int value)
{
    return print_number(to, "%u", value);
}
TextOutput& operator<<(TextOutput& to, long value)
{
    return print_number(to, "%ld", value);
}
TextOutput& operator<<(TextOutput& to, unsigned long value)
{
    return print_number(to, "%lu", value);
}
TextOutput& operator<<(TextOutput& to, long long value)
{
    return print_number(to, "%lld", value);
}
TextOutput& operator<<(TextOutput& to, unsigned long long value)
{
    return print_number(to, "%llu", value);
}

TextOutput& operator<<(TextOutput& to, const String8& text)
{
    to.print(text.string(), text.size());
    return to;
}

TextOutput& operator<<(TextOutput& to, const String16& text)
{
    // Goes out as UTF-8; an unpaired surrogate is printed as U+FFFD.
    return to << String8(text);
}

} // namespace android
