// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// What the service manager knows: the objects processes have handed out, by handle, and
// the names registered for them, in order of registration.
#pragma once

#include <stdint.h>

#include <map>
#include <vector>

#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {

class ServiceRegistry {
public:
    struct Node {
        uint32_t owner;  // the connection of the process that holds the object
        uint32_t number; // the object's number in that process
    };
    struct Entry {
        String16 name;
        uint32_t handle;
    };

    // The handle of an object, given one the first time it is handed out. Handles are never
    // reused, so a stale one cannot reach a newer object.
    uint32_t handleFor(uint32_t owner, uint32_t number);
    const Node* node(uint32_t handle) const;
    // The owner has gone: its objects and every name registered for them go too.
    void dropOwner(uint32_t owner);

    // A name registered again keeps its place and takes the new handle.
    status_t add(const String16& name, uint32_t handle);
    // 0 when no service has that name.
    uint32_t find(const String16& name) const;
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::map<uint32_t, Node> nodes_;
    std::vector<Entry> entries_;
    uint32_t next_handle_ = 1;
};

} // namespace android
