// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The alsa-lib functions the module calls, interposed in the test program: each call the module
// makes is recorded, and any one of them can be made to fail with a chosen code.
#pragma once

#include <string>
#include <vector>

namespace alsa_test {

struct AlsaCall {
    std::string function;
    std::string name;            // the PCM name, for snd_pcm_open
    unsigned long requested = 0; // the value asked for, where the call takes one
    int result = 0;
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

// Forgets the calls and the failures.
void reset_calls();
// The calls the module made since the last reset, in order.
std::vector<AlsaCall> module_calls();
// Only the calls of one function.
std::vector<AlsaCall> module_calls(const std::string& function);
// The nth module call of function (counted from 1 after the last reset) returns err instead.
void fail_call(const std::string& function, int err, int nth = 1);

} // namespace alsa_test
