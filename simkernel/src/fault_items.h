// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The faults of TAVRIN_SIMKERNEL_FAULTS, one item at a time.
#pragma once

#include <simkernel/simkernel.h>

#include <string>

namespace simk {

struct FaultItem {
    Call call;
    int err;
    int count; // kForever: every later call
    int skip;
};

// "CALL:TARGET:ERRNO" (failing for ever) or "CALL:TARGET:ERRNO:SKIP:COUNT"; an ioctl's TARGET
// may be its request number, which then matches that request on any target. False for an
// item of another shape; the call's name is left for the caller to check.
bool parse_fault_item(const std::string& item, FaultItem* fault);

} // namespace simk
