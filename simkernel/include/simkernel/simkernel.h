// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated board kernel, as tests and host tools drive it.
//
// Linked into (or preloaded by) a program, it serves the board's device nodes through the
// program's own libc calls. It is off until reset() is called or TAVRIN_SIMKERNEL is set in
// the environment; while off every call passes straight to libc.
//
// Environment:
//   TAVRIN_SIMKERNEL         board settings, "driver.key=value" items separated by blanks
//                            (for example "pmem.size=16777216 fb.yres_virtual=960"); may be "1"
//   TAVRIN_SIMKERNEL_FAULTS  faults, "open:PATH:ERRNO", "ioctl:0xREQUEST:ERRNO" or
//                            "mmap:DRIVER:ERRNO" items separated by blanks (each fails for ever)
//   TAVRIN_SIMKERNEL_TRACE   trace categories (driver names, or "all") separated by commas
#pragma once

#include <string>

namespace simk {

// Turns the simulated kernel on with every driver at its default settings, all device state
// dropped and no faults armed.
void reset();
bool enabled();

// Applies one "driver.key=value" setting; false when no driver knows the key or the value.
bool configure(const std::string& key, const std::string& value);

// Fault injection. A fault lets `skip` matching calls through, then fails `count` of them
// (count < 0: every later one) with errno `err`.
constexpr int kForever = -1;
void fail_open(const std::string& path, int err, int count = 1, int skip = 0);
void fail_ioctl(unsigned long request, int err, int count = 1, int skip = 0);
// Mappings of descriptors served by the named driver ("*": any descriptor, simulated or not).
void fail_mmap(const std::string& driver, int err, int count = 1, int skip = 0);
void clear_faults();

// Opens of a path and requests of a number seen since the last reset (failed ones included).
int open_count(const std::string& path);
int ioctl_count(unsigned long request);

} // namespace simk
