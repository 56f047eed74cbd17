// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Counts this process's open descriptors, so fixtures can check that nothing leaked.
#pragma once

namespace tavrin_test {

int open_fd_count();

} // namespace tavrin_test
