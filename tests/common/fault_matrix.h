// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fault matrices: a module's scenario run once to record the simulated kernel's calls (or
// another library's), then once for each call failed in turn, once and for ever. Every run is
// a process of its own, so that a crash or a hang is one failed row and the module's
// process-wide state starts afresh.
#pragma once

#include <simkernel/simkernel.h>

#include <functional>
#include <string>
#include <vector>

namespace fault_matrix {

// The scenario's faultable part lies between begin() and end(); set-up and the final counts
// lie outside it.
class Window {
public:
    virtual ~Window() = default;
    virtual void begin() = 0;
    virtual void end() = 0;
    // True in the recording run, where every step must succeed.
    virtual bool clean() const = 0;
};

// Runs in the child; returns "" when every check held, else what went wrong.
using Scenario = std::function<std::string(Window&)>;

// One step's result: in the clean run it must be `expected`; with a fault armed it may also
// be one of `failures`. Appends a description to `problems` when it is neither.
void step(const Window& w, std::string* problems, const char* name, long result, long expected,
          const std::vector<long>& failures);

// What a matrix records and fails, in the simulated kernel's terms; run() below takes the
// simulated kernel's own calls unless it is given others.
class Calls {
public:
    virtual ~Calls() = default;
    virtual void start_recording() = 0;
    virtual std::vector<simk::Call> stop_recording() = 0;
    // Fails `count` calls like `call` (simk::kForever: every later one) after `skip` of them.
    virtual void fail(const simk::Call& call, int count, int skip) = 0;
    virtual void clear_faults() = 0;
};

// Records the clean run, then runs each row; every row that fails is reported through
// GoogleTest with its call, skip, count and the child's account. Returns the number of
// calls recorded (the matrix has twice as many rows).
size_t run(const Scenario& scenario, int timeout_s = 20);
size_t run(const Scenario& scenario, Calls& calls, int timeout_s = 20);
// The same, returning the calls recorded, each of which the matrix failed.
std::vector<simk::Call> run_recorded(const Scenario& scenario, int timeout_s = 20);
std::vector<simk::Call> run_recorded(const Scenario& scenario, Calls& calls, int timeout_s = 20);

} // namespace fault_matrix
