// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
#include "fault_items.h"

#include <ctype.h>
#include <stdlib.h>

#include <vector>

namespace simk {

namespace {

// Splits one fault item at its colons and turns the pieces into a FaultItem, writing the result
// only after each number has been checked. Numbers go through strtol with base 0, so 16 and 0x10
// read alike.
bool parse_int(const std::string& text, long* out)
{
    char* end;
    *out = strtol(text.c_str(), &end, 0);
    return !text.empty() && !*end;
}

std::vector<std::string> fields(const std::string& item)
{
    std::vector<std::string> f;
    size_t pos = 0;
    for (;;) {
        size_t colon = item.find(':', pos);
        f.push_back(item.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
        if (colon == std::string::npos)
            return f;
        pos = colon + 1;
    }
}

} // namespace

bool parse_fault_item(const std::string& item, FaultItem* fault)
{
    std::vector<std::string> f = fields(item);
    long err, skip = 0, count = kForever;
    if ((f.size() != 3 && f.size() != 5) || !parse_int(f[2], &err) || err <= 0)
        return false;
    if (f.size() == 5 && (!parse_int(f[3], &skip) || !parse_int(f[4], &count) || skip < 0))
        return false;
    Call call{f[0], f[1], 0};
    long request;
    // A target that starts with a digit and parses whole is a request number: ioctl:0x5401:5 gives
    // target "*" with request 0x5401, while ioctl:abc:5 keeps abc as its target.
    if (f[0] == "ioctl" && !f[1].empty() && isdigit(static_cast<unsigned char>(f[1][0])) && parse_int(f[1], &request)) {
        call.target = "*";
        call.request = static_cast<unsigned long>(request);
    }
    *fault = {call, static_cast<int>(err), static_cast<int>(count), static_cast<int>(skip)};
    return true;
}

} // namespace simk
