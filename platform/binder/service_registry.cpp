// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// ServiceRegistry: nodes by number, handles by connection and services by name.
#include "service_registry.h"

#include <errno.h>

#include <algorithm>

namespace android {

// Keeps the tables that lead from objects to nodes, from each connection's handles to nodes, and
// from names to nodes. A node or handle is made on first request and handed back unchanged
// afterwards, so their limits apply only to new ones. Each handle is recorded by handle, by node
// and in the node's set of holders; dropping a connection uses that set to find whose tables to
// clean. Names sit in a vector in order of registration, with an index from name to position that
// must be rebuilt whenever entries are removed.
status_t ServiceRegistry::nodeFor(uint32_t owner, uint32_t number, uint32_t* node)
{
    Holder& h = holders_[owner];
    auto it = h.nodes.find(number);
    if (it != h.nodes.end()) {
        *node = it->second;
        return OK;
    }
    if (h.nodes.size() >= kMaxNodesPerConnection)
        return -ENOSPC;
    uint32_t id = next_node_++;
    nodes_[id] = Node{owner, number};
    h.nodes[number] = id;
    *node = id;
    return OK;
}

const ServiceRegistry::Node* ServiceRegistry::node(uint32_t id) const
{
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

status_t ServiceRegistry::handleFor(uint32_t holder, uint32_t node, uint32_t* handle)
{
    Holder& h = holders_[holder];
    auto it = h.handle_of.find(node);
    if (it != h.handle_of.end()) {
        *handle = it->second;
        return OK;
    }
    if (h.handles.size() >= kMaxHandlesPerConnection)
        return -ENOSPC;
    uint32_t id = h.next_handle++;
    h.handles[id] = node;
    h.handle_of[node] = id;
    holders_of_[node].insert(holder);
    *handle = id;
    return OK;
}

// Looks up with find, so asking about an unknown connection creates no holder. 0 can stand for
// none because node numbers start at 1.
uint32_t ServiceRegistry::nodeOf(uint32_t holder, uint32_t handle) const
{
    auto h = holders_.find(holder);
    if (h == holders_.end())
        return 0;
    auto it = h->second.handles.find(handle);
    return it == h->second.handles.end() ? 0 : it->second;
}

// The order matters: nodes go first, because the sweep over names consults nodes_ to see which
// objects are gone, and the Holder goes last, because h refers to it and uncount_name still
// adjusts it.
void ServiceRegistry::dropConnection(uint32_t connection)
{
    auto gone = holders_.find(connection);
    if (gone == holders_.end())
        return;
    Holder& h = gone->second;
    // Others' handles for this connection's objects lead nowhere now.
    for (const auto& [number, node] : h.nodes) {
        for (uint32_t holder : holders_of_[node]) {
            // The connection's own handles vanish with its Holder below.
            if (holder == connection)
                continue;
            Holder& other = holders_.at(holder);
            other.handles.erase(other.handle_of.at(node));
            other.handle_of.erase(node);
        }
        holders_of_.erase(node);
        nodes_.erase(node);
    }
    for (const auto& [handle, node] : h.handles) {
        // Nodes the connection owned have already left holders_of_; operator[] would bring them
        // back as empty sets.
        auto it = holders_of_.find(node);
        if (it != holders_of_.end())
            it->second.erase(connection);
    }
    size_t before = entries_.size();
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) {
                                      // An entry stays only while both its registrant and its node
                                      // do. If connection 5 registered an object of connection 7,
                                      // the name goes when either drops; when 7 drops, the count
                                      // is taken back from 5.
                                      if (e.registrant != connection && nodes_.count(e.node))
                                          return false;
                                      uncount_name(e.registrant, e.pid, bytes_of(e.name));
                                      return true;
                                  }),
                   entries_.end());
    holders_.erase(gone);
    // Erasing shifts later entries down, which leaves the positions in index_ wrong until they are
    // rebuilt.
    if (entries_.size() != before)
        reindex();
}

status_t ServiceRegistry::add(const String16& name, uint32_t node, uint32_t registrant, pid_t pid)
{
    if (name.empty() || name.size() > kMaxNameLength || !this->node(node))
        return BAD_VALUE;
    const size_t bytes = bytes_of(name);
    auto it = index_.find(key(name));
    if (it != index_.end()) {
        Entry& e = entries_[it->second];
        if (e.pid != pid)
            return -EPERM;
        if (e.registrant != registrant) {
            // Another connection of the same process: the name moves to its count, and the
            // process's stays. The new holder is made first, so that no count has changed
            // when its allocation fails.
            Holder& now = holders_[registrant];
            // Only the new connection's limits are tested, as the process total does not change.
            if (!room_on(now, bytes))
                return -ENOSPC;
            Holder& was = holders_.at(e.registrant);
            was.names--;
            was.name_bytes -= bytes;
            now.names++;
            now.name_bytes += bytes;
        }
        e.node = node;
        e.registrant = registrant;
        return OK;
    }
    // A name of 1024 units takes 2048 bytes, so a connection is full after 128 such names and a
    // process after 512, well before the limit of 4096 names.
    status_t ret = room_for(holders_[registrant], pid, bytes);
    if (ret != OK)
        return ret;
    // Whatever allocation fails, it fails before the registry has changed.
    Entry entry{name, node, registrant, pid};
    entries_.reserve(entries_.size() + 1);
    // The size before the push is the position the new entry will take.
    index_.emplace(key(name), entries_.size());
    entries_.push_back(std::move(entry));
    count_name(registrant, pid, bytes);
    return OK;
}

bool ServiceRegistry::room_on(const Holder& registrant, size_t bytes)
{
    // The count must be below its limit because one more name is coming, while the byte total
    // already includes that name and may equal its limit.
    return registrant.names < kMaxNamesPerConnection && registrant.name_bytes + bytes <= kMaxNameBytesPerConnection;
}

status_t ServiceRegistry::room_for(const Holder& registrant, pid_t pid, size_t bytes) const
{
    auto process = process_name_bytes_.find(pid);
    size_t process_bytes = process == process_name_bytes_.end() ? 0 : process->second;
    if (!room_on(registrant, bytes) || process_bytes + bytes > kMaxNameBytesPerProcess)
        return -ENOSPC;
    return OK;
}

void ServiceRegistry::count_name(uint32_t registrant, pid_t pid, size_t bytes)
{
    Holder& h = holders_[registrant];
    h.names++;
    h.name_bytes += bytes;
    process_name_bytes_[pid] += bytes;
}

void ServiceRegistry::uncount_name(uint32_t registrant, pid_t pid, size_t bytes)
{
    auto r = holders_.find(registrant);
    if (r != holders_.end()) {
        r->second.names--;
        r->second.name_bytes -= bytes;
    }
    auto process = process_name_bytes_.find(pid);
    // The condition also does the subtraction. Names are never empty, so a total of 0 means the
    // process has none left: from 6 bytes, removing 4 leaves 2 and keeps the entry, and removing
    // those 2 erases it.
    if (process != process_name_bytes_.end() && (process->second -= bytes) == 0)
        process_name_bytes_.erase(process);
}

uint32_t ServiceRegistry::find(const String16& name) const
{
    auto it = index_.find(key(name));
    return it == index_.end() ? 0 : entries_[it->second].node;
}

// The pointer leads into entries_, so it must not be kept across an add or a dropConnection.
const String16* ServiceRegistry::nameAt(size_t index) const
{
    return index < entries_.size() ? &entries_[index].name : nullptr;
}

void ServiceRegistry::reindex()
{
    index_.clear();
    for (size_t i = 0; i < entries_.size(); i++)
        index_[key(entries_[i].name)] = i;
}

} // namespace android
