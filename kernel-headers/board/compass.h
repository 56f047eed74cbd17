// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The board's compass driver interface (/dev/akm8973_aot); each request passes the address of
// one int16_t.
#pragma once

constexpr unsigned long ECS_IOCTL_APP_SET_MFLAG = 0x4002A111; // orientation
constexpr unsigned long ECS_IOCTL_APP_SET_AFLAG = 0x4002A113; // accelerometer
// The driver declares this one with the read direction bits; its number is what it is.
constexpr unsigned long ECS_IOCTL_APP_SET_TFLAG = 0x8002A115;  // temperature
constexpr unsigned long ECS_IOCTL_APP_SET_MVFLAG = 0x4002A119; // magnetic field
constexpr unsigned long ECS_IOCTL_APP_SET_DELAY = 0x4002A118;  /* ms */
