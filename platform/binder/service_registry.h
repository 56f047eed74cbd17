// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// What the service manager knows: the objects processes have handed out (nodes), the handles
// each connection was given for them, and the names registered, in order of registration.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {

class ServiceRegistry {
public:
    // Bounds on what one connection may make the manager keep.
    static constexpr size_t kMaxNodesPerConnection = 4096;
    static constexpr size_t kMaxHandlesPerConnection = 16384;
    static constexpr size_t kMaxNamesPerConnection = 4096;
    // A name is at most this long; the names one connection, or one process over all its
    // connections, has registered hold at most so many bytes (two per UTF-16 unit).
    static constexpr size_t kMaxNameLength = 1024;                   /* UTF-16 units */
    static constexpr size_t kMaxNameBytesPerConnection = 256 * 1024; /* bytes */
    static constexpr size_t kMaxNameBytesPerProcess = 1024 * 1024;   /* bytes */

    struct Node {
        uint32_t owner;  // the connection of the process that holds the object
        uint32_t number; // the object's number in that process
    };

    // The node of an object of `owner`, made the first time it is handed out; -ENOSPC once
    // the owner holds its most nodes. Node numbers are never reused.
    status_t nodeFor(uint32_t owner, uint32_t number, uint32_t* node);
    const Node* node(uint32_t id) const;

    // The handle through which `holder` reaches `node`, given the first time; -ENOSPC once
    // the holder has its most handles. Handles belong to one connection and are never reused
    // in it, so a stale one cannot reach a newer object.
    status_t handleFor(uint32_t holder, uint32_t node, uint32_t* handle);
    // The node behind a handle `holder` was given; 0 for one it was not, or whose object is gone.
    uint32_t nodeOf(uint32_t holder, uint32_t handle) const;

    // The connection has gone: its objects, its handles and the names registered by it or for
    // its objects go too.
    void dropConnection(uint32_t connection);

    // Registers `node` under `name` for the connection `registrant` of process `pid`. A name
    // keeps its place when registered again, which only the process that holds it may do:
    // -EPERM for any other. BAD_VALUE for an empty name or one past the length bound; -ENOSPC
    // past the registrant's most names or name bytes, or its process's.
    status_t add(const String16& name, uint32_t node, uint32_t registrant, pid_t pid);
    // The node registered under `name`; 0 when none.
    uint32_t find(const String16& name) const;
    size_t size() const { return entries_.size(); }
    // The name at `index` in the order of registration; null past the end.
    const String16* nameAt(size_t index) const;

private:
    struct Entry {
        String16 name;
        uint32_t node;
        uint32_t registrant;
        pid_t pid;
    };
    struct Holder {
        std::map<uint32_t, uint32_t> nodes;     // object number -> node, for objects it owns
        std::map<uint32_t, uint32_t> handles;   // handle -> node
        std::map<uint32_t, uint32_t> handle_of; // node -> handle
        uint32_t next_handle = 1;               // 0 is the manager's
        size_t names = 0;
        size_t name_bytes = 0;
    };
    static std::u16string key(const String16& name) { return std::u16string(name.string(), name.size()); }
    static size_t bytes_of(const String16& name) { return name.size() * sizeof(char16_t); }
    // Whether the connection `registrant` may hold one more name of `bytes`.
    static bool room_on(const Holder& registrant, size_t bytes);
    // -ENOSPC when `registrant` of `pid` may not hold one more name of `bytes`.
    status_t room_for(const Holder& registrant, pid_t pid, size_t bytes) const;
    // A name of `bytes` counted for its registrant and process, and no longer.
    void count_name(uint32_t registrant, pid_t pid, size_t bytes);
    void uncount_name(uint32_t registrant, pid_t pid, size_t bytes);
    void reindex();

    std::map<uint32_t, Node> nodes_;
    // For each node, the connections that were given a handle for it.
    std::map<uint32_t, std::set<uint32_t>> holders_of_;
    std::map<uint32_t, Holder> holders_;
    std::vector<Entry> entries_;
    std::unordered_map<std::u16string, size_t> index_;
    std::map<pid_t, size_t> process_name_bytes_;
    uint32_t next_node_ = 1;
};

} // namespace android
