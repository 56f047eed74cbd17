// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The latest readings and the sensors service's one transaction.
#include "sensors_binder.h"

#include "binder_service.h"

#include <binder/Parcel.h>

#include <errno.h>
#include <math.h>

namespace sensor_service {

// Keeps one reading per sensor and serves it over binder. The polling thread stores and the
// serving thread fetches under the same lock, so a reply can't mix two readings. SensorsService
// holds a reference to the store, not a copy: it answers with the newest values, and the store
// must outlive it.
void LatestReadings::store(int handle, const sensors_data_t& reading)
{
    std::lock_guard<std::mutex> hold(lock_);
    readings_.at(handle) = reading;
    present_.at(handle) = true;
}

bool LatestReadings::latest(int handle, sensors_data_t* reading) const
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!present_.at(handle))
        return false;
    *reading = readings_[handle];
    return true;
}

SensorsService::SensorsService(const LatestReadings& readings)
    : android::BBinder(android::String16(kDescriptor)), readings_(readings)
{
}

android::status_t SensorsService::onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                             uint32_t flags)
{
    if (code != READING)
        return BBinder::onTransact(code, data, reply, flags);
    if (!demo::check_interface(data, getInterfaceDescriptor(), reply))
        return android::OK;
    int32_t handle;
    // The order matters: handle is set only if the read succeeded, and the range check keeps
    // latest() from throwing in at().
    if (data.readInt32(&handle) != android::OK || handle < 0 || handle >= readings_.size()) {
        reply->writeInt32(-EINVAL);
        return android::OK;
    }
    sensors_data_t reading;
    if (!readings_.latest(handle, &reading)) {
        reply->writeInt32(-ENODATA);
        return android::OK;
    }
    reply->writeInt32(android::OK);
    reply->writeInt32(handle);
    // Rounded to the nearest thousandth, not truncated: 9.80665 is sent as 9807.
    for (float v : reading.values)
        reply->writeInt32(static_cast<int32_t>(lrintf(v * 1000.0f)));
    reply->writeInt32(reading.vector.status);
    return android::OK;
}

} // namespace sensor_service
