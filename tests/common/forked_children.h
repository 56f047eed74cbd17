// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Children forked one after another while the caller's other threads go on: how many of them
// hung, as a child forked while another thread holds a lock would.
#pragma once

#include <functional>

namespace tavrin_test {

struct ForkedChildren {
    int hung = 0;   // found asleep without running, then killed; the forking stops at the first
    int failed = 0; // ended with a status other than 0
};

// Forks up to `children` children in turn, each running body and exiting with what it returns,
// and waits for each. A child counts as hung when it has slept for a while without using any
// processor time, as one blocked on a lock nobody will release does; a child that is merely
// slow on a loaded machine is runnable, or runs, and is waited for.
ForkedChildren fork_children(int children, const std::function<int()>& body);

} // namespace tavrin_test
