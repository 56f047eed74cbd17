// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Test view of the 2D render library: what it was asked to do.
#pragma once

namespace qmx2d_test {

// Number of Init2DRender calls made in this process since the last reset.
int init_calls();
void reset();

} // namespace qmx2d_test
