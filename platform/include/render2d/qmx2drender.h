// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The 2D render library: the board's 2D engine behind one render object per process.
#pragma once

class Qmx2DRender {
public:
    // Prepares the engine for this process; made once after the display memory is first mapped.
    static int Init2DRender();
};
