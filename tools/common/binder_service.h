// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// What every demo service does around its binder object: register it with the service manager
// under its name, serve it on a thread of its own, and wait to be told to stop.
#pragma once

#include <binder/Binder.h>
#include <binder/Parcel.h>

namespace demo {

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it starts later, so that
// only wait_for_stop() takes them. Call before any thread is started.
void block_stop_signals();

// Registers `service` under `name` and serves its transactions on a thread of its own, which
// is the only one of the process that talks binder. 0, or a negative errno value after a
// message on standard error that begins with `program`.
int serve(const char* program, const char* name, const android::sp<android::IBinder>& service);

// Waits at most `seconds` (< 0: without end) for SIGTERM or SIGINT, or for the connection to
// the service manager to end. The signal number, 0 when the time ran out, or -ENOTCONN when
// the connection ended.
int wait_for_stop(int seconds = -1);

// A service's replies begin with a status word, 0 or a negative errno value, as the platform's
// services answer a call they understood but could not carry out. False (with BAD_VALUE
// written) when the data does not begin with the service's interface token.
bool check_interface(const android::Parcel& data, const android::String16& descriptor, android::Parcel* reply);

} // namespace demo
