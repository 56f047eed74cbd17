// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Log capture for tests.
#include "captured_log.h"

#include <log/log_capture.h>

#include <algorithm>
#include <ostream>

namespace tavrin_test {

// Routes log lines into this object while it lives: the static callback appends each one to a
// vector under a mutex, and the queries copy that vector under the same mutex before filtering or
// counting. The destructor sets the capture to null and does not put back a capture set earlier,
// so an inner one ends an outer one too.
LogCapture::LogCapture(bool quiet)
{
    android_log_set_capture(&LogCapture::capture, this, quiet ? 1 : 0);
}

LogCapture::~LogCapture()
{
    android_log_set_capture(nullptr, nullptr, 0);
}

void LogCapture::capture(int prio, const char* tag, const char* text, void* ctx)
{
    auto* self = static_cast<LogCapture*>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->lines_.push_back({prio, tag, text});
}

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

std::vector<LogLine> LogCapture::lines(const std::string& tag) const
{
    std::vector<LogLine> out;
    // The lock is taken and released inside lines(); holding it here as well would deadlock, since
    // the mutex is not recursive.
    for (const LogLine& l : lines())
        if (l.tag == tag)
            out.push_back(l);
    return out;
}

int LogCapture::count(int prio, const std::string& tag, const std::string& text) const
{
    std::vector<LogLine> all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), LogLine{prio, tag, text}));
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
}

// Readable failure messages in gtest.
void PrintTo(const LogLine& l, std::ostream* os)
{
    *os << l.prio << "/" << l.tag << ": \"" << l.text << "\"";
}

} // namespace tavrin_test
