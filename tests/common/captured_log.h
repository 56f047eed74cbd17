// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Collects the platform log's lines while in scope, so tests can assert exact messages.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace tavrin_test {

struct LogLine {
    int prio;
    std::string tag;
    std::string text;
    bool operator==(const LogLine& o) const { return prio == o.prio && tag == o.tag && text == o.text; }
};

class LogCapture {
public:
    // quiet: keep the lines off standard error while captured.
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Lines of one tag only.
    std::vector<LogLine> lines(const std::string& tag) const;
    // Number of lines exactly equal to (prio, tag, text).
    int count(int prio, const std::string& tag, const std::string& text) const;
    void clear();

private:
    static void capture(int prio, const char* tag, const char* text, void* ctx);
    mutable std::mutex lock_;
    std::vector<LogLine> lines_;
};

} // namespace tavrin_test
