// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// ServiceRegistry: objects by handle and services by name.
#include "service_registry.h"

#include <algorithm>

namespace android {

uint32_t ServiceRegistry::handleFor(uint32_t owner, uint32_t number)
{
    for (const auto& [handle, node] : nodes_)
        if (node.owner == owner && node.number == number)
            return handle;
    uint32_t handle = next_handle_++;
    nodes_[handle] = Node{owner, number};
    return handle;
}

const ServiceRegistry::Node* ServiceRegistry::node(uint32_t handle) const
{
    auto it = nodes_.find(handle);
    return it == nodes_.end() ? nullptr : &it->second;
}

void ServiceRegistry::dropOwner(uint32_t owner)
{
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return nodes_.at(e.handle).owner == owner; }),
                   entries_.end());
    for (auto it = nodes_.begin(); it != nodes_.end();)
        it = it->second.owner == owner ? nodes_.erase(it) : std::next(it);
}

status_t ServiceRegistry::add(const String16& name, uint32_t handle)
{
    if (name.empty() || !node(handle))
        return BAD_VALUE;
    for (Entry& e : entries_) {
        if (e.name == name) {
            e.handle = handle;
            return OK;
        }
    }
    entries_.push_back(Entry{name, handle});
    return OK;
}

uint32_t ServiceRegistry::find(const String16& name) const
{
    for (const Entry& e : entries_)
        if (e.name == name)
            return e.handle;
    return 0;
}

} // namespace android
