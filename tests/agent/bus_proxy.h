// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A relay between one client and the bus that can hold back the client's call of a given
// member: whatever another connection sends the client meanwhile reaches it before the call's
// answer, however fast the bus or the daemon answers.
#pragma once

#include <dbus/dbus.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin_test {

class BusProxy {
public:
    BusProxy() = default;
    ~BusProxy();
    BusProxy(const BusProxy&) = delete;
    BusProxy& operator=(const BusProxy&) = delete;

    // Listens on a socket of its own for one client, which it connects to `bus_address`
    // ("unix:path=...").
    bool start(const std::string& bus_address);
    // The address the client is given.
    std::string address() const { return "unix:path=" + socket_path_; }
    // From now on, the client's first call of `member` and everything it sends after it wait
    // for release().
    void hold(const std::string& member);
    // Waits until that call is held; its serial, and the client's unique name.
    bool wait_held(int timeout_ms, dbus_uint32_t* serial, std::string* client_name);
    void release();

private:
    void relay();
    void relay_messages();
    // Passes on what the client sent, up to a held call.
    bool from_client();
    bool to_client();
    // Takes whole messages off the front of the client's stream while none is held.
    void frame_client_messages();

    std::string dir_;
    std::string socket_path_;
    int listener_ = -1;
    int client_ = -1;
    int bus_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string hold_member_;
    bool held_ = false;
    bool released_ = false;
    bool stopping_ = false;
    dbus_uint32_t held_serial_ = 0;
    std::string client_name_;

    // Relay thread only.
    std::string pending_; // bytes of the client not yet passed on
    bool authenticated_ = false;
    std::string bus_head_; // the bus's first bytes, until the client's unique name is read
};

} // namespace tavrin_test
