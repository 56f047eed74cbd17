// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Registration, serving thread and stop signals of the demo services.
#include "binder_service.h"

#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace demo {

namespace {

// Written by the serving thread and read by wait_for_stop(), hence atomic.
std::atomic<bool> manager_gone{false};

sigset_t stop_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void block_stop_signals()
{
    sigset_t set = stop_signals();
    // A blocked signal stays pending, so one that arrives before wait_for_stop() runs is kept for
    // it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int serve(const char* program, const char* name, const android::sp<android::IBinder>& service)
{
    android::sp<android::IServiceManager> manager = android::defaultServiceManager();
    if (!manager) {
        fprintf(stderr, "%s: no service manager\n", program);
        return -ECONNREFUSED;
    }
    android::status_t ret = manager->addService(android::String16(name), service);
    if (ret != android::OK) {
        fprintf(stderr, "%s: cannot register \"%s\" (%s)\n", program, name, strerror(-ret));
        return ret;
    }
    std::thread([] {
        android::ProcessState::self().joinThreadPool();
        // Wakes wait_for_stop(): without the manager nobody can reach the service.
        manager_gone = true;
        // The flag must be set first, so that the waiter woken by this signal sees it. SIGTERM has
        // to be blocked in every thread by then, or its default action ends the process.
        kill(getpid(), SIGTERM);
    }).detach();
    return 0;
}

int wait_for_stop(int seconds)
{
    sigset_t set = stop_signals();
    const timespec timeout = {seconds, 0};
    int sig;
    // An interrupted wait starts again with the full timeout: 10 seconds cut short after 4 can
    // last 14.
    do
        sig = sigtimedwait(&set, nullptr, seconds < 0 ? nullptr : &timeout);
    while (sig < 0 && errno == EINTR);
    // Tested before the signal number, since the serving thread's own SIGTERM would otherwise pass
    // for a request to stop.
    if (manager_gone)
        return -ENOTCONN;
    return sig < 0 ? 0 : sig;
}

bool check_interface(const android::Parcel& data, const android::String16& descriptor, android::Parcel* reply)
{
    // Reading the token moves `data` on to the call's arguments.
    if (data.enforceInterface(descriptor))
        return true;
    reply->writeInt32(android::BAD_VALUE);
    return false;
}

} // namespace demo
