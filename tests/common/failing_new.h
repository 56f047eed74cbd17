// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A program that links failing_new replaces every operator new and delete with its own on
// malloc and free, so that each pair matches whatever else replaces malloc; operator new
// throws std::bad_alloc when the hook says so.
#pragma once

#include <stddef.h>

namespace tavrin_test {

// Asked by every operator new that may throw; none fails while it is null.
extern bool (*operator_new_fails)(size_t size);

} // namespace tavrin_test
