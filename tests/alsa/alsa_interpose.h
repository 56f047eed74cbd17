// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The alsa-lib functions the module calls, interposed in the test program: each call the module
// makes is recorded, and any of them can be made to fail, in the simulated kernel's terms: a
// call, a target, an error, a count and a skip.
#pragma once

#include <string>
#include <vector>

namespace alsa_test {

// One call of the module: the alsa-lib function, its target (the name the module opened the
// PCM by, or the name it asks for; "" for a call on a parameter record alone), the value asked
// for where the call takes one, and what the call returned.
struct AlsaCall {
    std::string call;
    std::string target;
    unsigned long requested = 0;
    int result = 0;
    bool injected = false; // the result is a fault's, the real function was not run
};

// While one lives, the calls of this thread are the test's own: neither recorded nor failed.
// Calls from alsa-lib and its plugins never are; every other call counts as the module's, since
// the module may reach a function by a tail call that leaves no return address of its own.
class TestSide {
public:
    TestSide();
    ~TestSide();
    TestSide(const TestSide&) = delete;
    TestSide& operator=(const TestSide&) = delete;
};

// Forgets the calls and the faults.
void reset_calls();
// The calls the module made since the last reset, in order.
std::vector<AlsaCall> module_calls();
// Only the calls of one function.
std::vector<AlsaCall> module_calls(const std::string& call);

// A fault lets `skip` of the module's calls of `call` on `target` through, then makes `count`
// of them (simk::kForever: every later one) return `err`, a negative alsa-lib result, as the
// simulated kernel's faults do. Target "*" matches any. A close made to fail still releases
// the PCM, as a failing close does.
void fail(const std::string& call, const std::string& target, int err, int count = 1, int skip = 0);
void clear_faults();

} // namespace alsa_test
