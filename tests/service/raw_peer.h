// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// A connection to the service manager driven frame by frame from a test (the frames laid out
// here, their parcels built with Parcel), so that it can do what no client of the library
// would: flood, forge, stop reading, or leave a frame unfinished.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <binder/Parcel.h>

namespace tavrin_test {

// Eight 32-bit words: command, target, code, flags, status, id, data size, object count.
struct RawFrame {
    uint32_t words[8] = {};
    std::vector<uint8_t> data;
    std::vector<uint32_t> objects;
};

enum : uint32_t {
    kRawTransaction = 1,
    kRawReply = 2,
};

class RawPeer {
public:
    explicit RawPeer(const std::string& rendezvous);
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    bool connected() const { return fd_ >= 0; }
    // The manager's admission, the first frame it sends: 0, its refusal, or 1 when none came
    // within timeout_ms. Receiving takes it first.
    int32_t admission(int timeout_ms = 10000);
    int fd() const { return fd_; }

    // Writes the bytes, waiting at most timeout_ms for room; the count written.
    size_t send_bytes(const std::vector<uint8_t>& bytes, int timeout_ms = 10000);
    bool send_frame(uint32_t command, uint32_t target, uint32_t code, const android::Parcel& parcel, uint32_t id = 0);
    // The next frame, waiting at most timeout_ms; false on timeout or when the manager closed.
    bool receive(RawFrame* frame, int timeout_ms = 10000);
    // A transaction and its reply: the reply's status, or 1 when no reply came.
    int32_t transact(uint32_t target, uint32_t code, const android::Parcel& parcel, RawFrame* reply = nullptr,
                     int timeout_ms = 10000);
    // True when the manager has closed this connection (end of file or reset) within timeout_ms.
    bool closed_by_manager(int timeout_ms = 10000);
    // True when nothing arrives within timeout_ms.
    bool quiet(int timeout_ms);

    // Requests to the manager.
    uint32_t check_service(const std::string& name); // the handle, 0 when none
    int32_t add_service(const std::string& name, const android::flat_binder_object& object);

private:
    bool take_admission(int timeout_ms);
    bool read_frame(RawFrame* frame, int timeout_ms);

    int fd_ = -1;
    bool admission_taken_ = false;
    int32_t admission_ = 1;
};

// The encoded bytes of one frame.
std::vector<uint8_t> raw_frame_bytes(uint32_t command, uint32_t target, uint32_t code, const android::Parcel& parcel,
                                     uint32_t id = 0, uint32_t flags = 0);
// The handle a successful check-service reply carries; 0 when it carries none.
uint32_t service_handle(const RawFrame& reply);
// A binder object of the sending process, by its number.
android::flat_binder_object own_object(uint32_t number);
android::flat_binder_object handle_object(uint32_t handle);

} // namespace tavrin_test
