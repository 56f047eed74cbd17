// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated board of the copybit board tests, started once in a process.
#pragma once

#include <simkernel/simkernel.h>

namespace copybit_test {

// The graphics module sets its pmem master up once in a process and keeps it, as it does on
// the board; a reset of the simulated board would drop the region under it, and every later
// pmem allocation of the process would fail to connect to the master. So the board starts
// once, whichever test comes first, and each test frees what it allocates.
inline void start_board()
{
    static const bool started = (simk::reset(), true);
    (void)started;
}

} // namespace copybit_test
