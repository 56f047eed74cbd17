// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Children forked one after another while the caller's other threads go on: how many of them
// hung, as a child forked while another thread holds a lock would.
#pragma once

#include <functional>

namespace tavrin_test {

struct ForkedChildren {
    int hung = 0;   // not ended within the wait, then killed; the forking stops at the first
    int failed = 0; // ended with a status other than 0
};

// Forks up to `children` children in turn, each running body and exiting with what it returns,
// and waits for each at most wait_ms.
ForkedChildren fork_children(int children, int wait_ms, const std::function<int()>& body);

} // namespace tavrin_test
