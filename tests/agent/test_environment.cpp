// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fills in the test environment (source folder, target emulator) where the test runner left
// it unset, from what the build knew; values given by the runner win.
#include <stdlib.h>

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("TAVRIN_SOURCE_DIR", TAVRIN_AGENT_SOURCE_DIR, 0);
        if (TAVRIN_AGENT_EMULATOR[0] != '\0')
            setenv("TAVRIN_EMULATOR", TAVRIN_AGENT_EMULATOR, 0);
    }
} environment;

} // namespace
