// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: the byte stream a process sends the service manager, cut into frames and read
// the way the manager reads requests, with the names kept in a registry.
//
// Input: the bytes of one connection, frames back to back (a 32-byte header, the data, the
// object offsets).
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include "fuzz_fail.h"
#include "service_registry.h"
#include "wire.h"

#include <errno.h>
#include <string.h>

namespace {

// A request to add a service, read as the manager reads it; the sender is the frame's target
// word, so that several owners meet in one registry.
void take_request(const android::wire::Frame& frame, android::ServiceRegistry* registry)
{
    android::Parcel data;
    // The decoder has checked the object offsets already.
    if (data.setIpcData(frame.data.data(), frame.data.size(), frame.objects.data(), frame.objects.size()) !=
        android::OK)
        fuzz_fail("a decoded frame's parcel is refused");
    if (!data.enforceInterface(android::IServiceManager::descriptor()))
        return;
    android::String16 name;
    android::flat_binder_object object;
    if (data.readString16(&name) != android::OK || data.readObject(&object) != android::OK)
        return;
    uint32_t owner = frame.header.target;
    uint32_t handle = registry->handleFor(owner, object.target);
    const android::ServiceRegistry::Node* node = registry->node(handle);
    if (!node || node->owner != owner || node->number != object.target)
        fuzz_fail("a handle does not lead back to its object");
    if (registry->add(name, handle) == android::OK && registry->find(name) != handle)
        fuzz_fail("a name added is not found");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    android::ServiceRegistry registry;
    size_t used = 0;
    for (;;) {
        android::wire::Frame frame;
        size_t consumed = 0;
        android::status_t ret = android::wire::decode(data + used, size - used, &frame, &consumed);
        if (ret == -EAGAIN || ret == -EPROTO)
            break;
        if (ret != android::OK)
            fuzz_fail("decode returned an unknown status");
        if (consumed < sizeof(android::wire::frame_header) || consumed > size - used)
            fuzz_fail("decode consumed what was not there");
        std::vector<uint8_t> encoded = android::wire::encode(frame);
        if (encoded.size() != consumed || memcmp(encoded.data(), data + used, consumed) != 0)
            fuzz_fail("a decoded frame encodes differently");
        used += consumed;

        if (frame.header.command == android::wire::kCommandReply)
            registry.dropOwner(frame.header.target); // the sender hangs up
        else
            take_request(frame, &registry);
    }
    return 0;
}
