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
//   TAVRIN_SIMKERNEL_FAULTS  faults, "CALL:TARGET:ERRNO" items separated by blanks, each
//                            failing for ever, or "CALL:TARGET:ERRNO:SKIP:COUNT" (COUNT -1: for
//                            ever), with CALL and TARGET as for fail() below; an ioctl's TARGET
//                            may also be its request number ("ioctl:0x4002A118:5")
//   TAVRIN_SIMKERNEL_TRACE   trace categories (driver names, "fault", or "all") separated by
//                            commas; injected faults are traced under "fault" as such
#pragma once

#include <string>
#include <vector>

namespace simk {

// Turns the simulated kernel on with every driver at its default settings, all device state
// dropped and no faults armed.
void reset();
bool enabled();

// Applies one "driver.key=value" setting; false when no driver knows the key or the value.
bool configure(const std::string& key, const std::string& value);

// One call the simulated kernel served or interposed.
//   call    "open", "opendir", "ioctl", "mmap", "read", "write", "close", "dup", "dup2",
//           "dup3", "fcntl", "poll", "memfd_create", "ftruncate", "socket", "socketpair"
//   target  open, opendir: the path; memfd_create: the region's name; socket, socketpair: "";
//           calls on a descriptor: the name of the driver serving it ("pmem", "fb", "input",
//           "compass"), or "-" for one no driver serves (poll: its first device descriptor)
//   request ioctl: the request number; fcntl: the command; 0 otherwise
// Reads, writes and polls are counted on device descriptors only; the rest on any. Device
// descriptors are known from their open and followed through dup, dup2, dup3, fcntl's
// F_DUPFD and F_DUPFD_CLOEXEC, and close; one that arrived otherwise (passed in from another
// process) is found by its file for requests and mappings only.
struct Call {
    std::string call;
    std::string target;
    unsigned long request = 0;
    bool operator==(const Call& o) const { return call == o.call && target == o.target && request == o.request; }
};

// Fault injection. A fault lets `skip` matching calls through, then fails `count` of them
// (count < 0: every later one) with errno `err`. Target "*" matches any target; request 0
// any request (or command). A failed close still closes the descriptor, as the kernel's does.
constexpr int kForever = -1;
void fail(const Call& call, int err, int count = 1, int skip = 0);
void fail_open(const std::string& path, int err, int count = 1, int skip = 0);
void fail_ioctl(unsigned long request, int err, int count = 1, int skip = 0);
// Mappings of descriptors served by the named driver ("*": any descriptor, simulated or not).
void fail_mmap(const std::string& driver, int err, int count = 1, int skip = 0);
void clear_faults();
// Faults armed and not yet used up.
int faults_pending();

// Recording of calls, in order, from start_recording() to stop_recording().
void start_recording();
std::vector<Call> stop_recording();
// How many calls before index `index` of `calls` match calls[index]: the skip that makes a
// fault hit exactly that call.
int occurrence(const std::vector<Call>& calls, size_t index);

// Opens of a path and requests of a number seen since the last reset (failed ones included).
int open_count(const std::string& path);
int ioctl_count(unsigned long request);

} // namespace simk
