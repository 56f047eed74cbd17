// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// An input event as the board's 32-bit kernel writes it: the time fields are 32 bits wide
// whatever the C library's own time width is.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct board_input_event {
    int32_t seconds;
    int32_t micros;
    uint16_t type;
    uint16_t code;
    int32_t value;
};
static_assert(sizeof(board_input_event) == 16, "board_input_event is 16 bytes");
static_assert(offsetof(board_input_event, seconds) == 0, "seconds at 0");
static_assert(offsetof(board_input_event, micros) == 4, "micros at 4");
static_assert(offsetof(board_input_event, type) == 8, "type at 8");
static_assert(offsetof(board_input_event, code) == 10, "code at 10");
static_assert(offsetof(board_input_event, value) == 12, "value at 12");

inline bool operator==(const board_input_event& a, const board_input_event& b)
{
    return a.seconds == b.seconds && a.micros == b.micros && a.type == b.type && a.code == b.code && a.value == b.value;
}
