// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Pairing agent: the process-wide agent state.
#include "agent.h"

volatile sig_atomic_t terminate_requested = 0;
char* passkey = nullptr;
int reject_mode = 0;
int agent_released = 0;
