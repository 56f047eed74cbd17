// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Fuzz target: the byte streams of several connections to the service manager, handled by
// the manager's own router: requests, registrations, forwarding and replies between the
// connections, and the bounds each one is held to.
//
// Input: steps of one byte and a body. The byte's low two bits pick the connection (0 and 1
// belong to one process, 2 and 3 to others), bits 2-3 the step: 0 sends the next `length`
// bytes (a little-endian 16-bit length follows the byte), 1 has the peer read what waits for
// it, 2 has it hang up, 3 has it stop reading for good.
#include <stdint.h>
#include <string.h>

#include <set>
#include <vector>

#include <binder/Parcel.h>

#include "fuzz_fail.h"
#include "router.h"
#include "wire.h"

namespace {

constexpr uint32_t kConnections = 4;
// Everything a connection can be made to hold: past it, the router cuts the connection off.
constexpr size_t kMostOutput = android::Router::kOutputMost;

struct Peer {
    bool open = false;
    bool reading = true;
    // The object numbers it has sent as its own: the only ones that may come back to it as
    // local objects.
    std::set<uint32_t> own;
};

// What a connection sends: note its own objects, where the frame can be read as one.
void note_own_objects(const uint8_t* bytes, size_t count, Peer* peer)
{
    android::wire::Frame frame;
    size_t consumed;
    if (android::wire::decode(bytes, count, &frame, &consumed) != android::OK)
        return;
    for (uint32_t offset : frame.objects) {
        android::flat_binder_object object;
        memcpy(&object, frame.data.data() + offset, sizeof(object));
        if (object.type == android::Parcel::kTypeBinder)
            peer->own.insert(object.target);
    }
}

// The frames the router hands a connection are well formed (and encode back to their bytes),
// and carry no object that is another connection's own.
void drain(android::Router& router, uint32_t id, const Peer& peer)
{
    std::vector<uint8_t> bytes;
    size_t count;
    for (const uint8_t* p = router.output(id, &count); count > 0; p = router.output(id, &count)) {
        bytes.insert(bytes.end(), p, p + count);
        router.sent(id, count);
    }
    size_t used = 0;
    while (used < bytes.size()) {
        android::wire::Frame frame;
        size_t consumed;
        if (android::wire::decode(bytes.data() + used, bytes.size() - used, &frame, &consumed) != android::OK)
            fuzz_fail("the router sent a frame that does not decode");
        std::vector<uint8_t> encoded = android::wire::encode(frame);
        if (encoded.size() != consumed || memcmp(encoded.data(), bytes.data() + used, consumed) != 0)
            fuzz_fail("a decoded frame encodes differently");
        used += consumed;
        for (uint32_t offset : frame.objects) {
            android::flat_binder_object object;
            memcpy(&object, frame.data.data() + offset, sizeof(object));
            if (object.type == android::Parcel::kTypeHandle && object.target == 0)
                fuzz_fail("a connection was given handle 0 for an object");
            if (object.type == android::Parcel::kTypeBinder && object.target != 0 && !peer.own.count(object.target))
                fuzz_fail("a connection was given another's object as its own");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    android::Router router;
    Peer peers[kConnections];
    for (uint32_t i = 0; i < kConnections; i++) {
        if (router.open(i + 1, i < 2 ? 100 : 100 + i, 1000) != android::OK)
            fuzz_fail("a first connection was refused");
        peers[i].open = true;
    }
    size_t at = 0;
    while (at < size) {
        uint8_t step = data[at++];
        uint32_t index = step & 3;
        uint32_t id = index + 1;
        Peer& peer = peers[index];
        if (((step >> 2) & 3) == 0) {
            if (size - at < 2)
                break;
            size_t length = data[at] | size_t(data[at + 1]) << 8;
            at += 2;
            length = std::min(length, size - at);
            // The socket side reads no more than the router asks for.
            if (peer.open) {
                size_t taken = std::min(length, router.wanted(id));
                note_own_objects(data + at, taken, &peer);
                if (taken > 0)
                    router.received(id, data + at, taken);
            }
            at += length;
        } else if (!peer.open) {
            continue;
        } else if (((step >> 2) & 3) == 1) {
            peer.reading = true;
        } else if (((step >> 2) & 3) == 2) {
            router.hung_up(id);
        } else {
            peer.reading = false;
        }
        router.resume();
        for (uint32_t i = 0; i < kConnections; i++) {
            if (!peers[i].open)
                continue;
            size_t waiting;
            router.output(i + 1, &waiting);
            if (peers[i].reading)
                drain(router, i + 1, peers[i]);
            else if (waiting > kMostOutput)
                fuzz_fail("output for a peer that does not read grew past its bound");
            if (router.closing(i + 1)) {
                router.close(i + 1);
                peers[i].open = false;
            }
        }
        if (router.buffered() > android::Router::kBufferBudget + kConnections * kMostOutput)
            fuzz_fail("the router holds more than its budget");
    }
    for (uint32_t i = 0; i < kConnections; i++)
        if (peers[i].open)
            router.close(i + 1);
    if (router.buffered() != 0)
        fuzz_fail("bytes are still held after every connection closed");
    return 0;
}
