// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated input core, as tests drive it: named devices under /dev/input, events injected
// into them, unplugging, and what openers did.
//
// Each device is /dev/input/eventN, N being its place in the device table. Every open gets a
// queue of its own; whatever any opener writes is delivered to every reader of that device,
// the writer included, before write() returns and in order with the device's own events, as
// the kernel's input core does. A queue goes when the last descriptor of its open is closed. The directory yields the
// devices in table order where the file system lets it (directory_follows_table()).
//
// Settings: input.devices=NAME,NAME,...  (an empty list: no devices), input.directory=0|1
// (whether /dev/input exists at all). Default: one device, "compass".
//
// Events as text, one per line or separated by ';':  [SECONDS.MICROS] TYPE CODE VALUE
// with TYPE and CODE as numbers or their names (EV_ABS, ABS_X, EV_SYN, SYN_REPORT, ...), e.g.
//   "EV_ABS ABS_X 100; EV_ABS ABS_Z 720; 12.345678 EV_SYN SYN_REPORT 0"
#pragma once

#include <board/input_event.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace simk::input {

using Event = board_input_event;

struct Device {
    std::string name;
    bool present = true; // false: in the table (and so numbered) but not plugged in
};

// Replaces the device table; devices that were plugged in are unplugged first.
void set_devices(const std::vector<Device>& devices);
// Whether /dev/input exists at all.
void set_directory_present(bool present);
// Path of a device of that name (the first one), or "" when there is none.
std::string path_of(const std::string& name);
// Removes the device: every reader gets end of file, its node is gone (later opens fail with
// ENOENT) and requests on descriptors still open fail with ENODEV.
void unplug(const std::string& name);
// True when readdir of /dev/input yields the devices in table order.
bool directory_follows_table();

// Parses events as text; aborts the test program with a message on a malformed item.
std::vector<Event> parse(const std::string& text);
// Queues events at every current reader of the device, as its driver would report them.
// Returns the number of readers reached, or -ENODEV when no such device is plugged in.
int inject(const std::string& name, const std::vector<Event>& events);
int inject(const std::string& name, const std::string& text);

struct OpenRecord {
    std::string device;
    int flags; // open flags, O_ACCMODE and the rest
};
// Every successful open since the last reset, in order.
std::vector<OpenRecord> opens();
// Descriptors of the device still open somewhere in this process.
int open_count(const std::string& name);

} // namespace simk::input
