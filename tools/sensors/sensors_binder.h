// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The sensors as a binder service: the latest reading of each sensor, as the polling thread
// stored it.
#pragma once

#include <binder/Binder.h>
#include <hardware/sensors.h>

#include <mutex>
#include <vector>

namespace sensor_service {

// Written by the polling thread, read by the serving thread.
class LatestReadings {
public:
    explicit LatestReadings(int sensors) : readings_(sensors), present_(sensors) {}
    int size() const { return static_cast<int>(readings_.size()); }
    void store(int handle, const sensors_data_t& reading);
    // False when the sensor has not reported yet.
    bool latest(int handle, sensors_data_t* reading) const;

private:
    mutable std::mutex lock_;
    std::vector<sensors_data_t> readings_;
    std::vector<bool> present_;
};

// Transaction READING (1), argument the sensor handle (int32). Reply: a status (0, -EINVAL for
// no such sensor, -ENODATA before its first reading), then the handle, the three values in
// thousandths of the sensor's unit (m/s^2, uT, degrees; a temperature in the first, in degrees
// Celsius) and the accuracy status.
class SensorsService : public android::BBinder {
public:
    enum : uint32_t { READING = android::IBinder::FIRST_CALL_TRANSACTION };
    static constexpr const char* kDescriptor = "tavrin.demo.ISensors";

    explicit SensorsService(const LatestReadings& readings);

protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override;

private:
    const LatestReadings& readings_;
};

} // namespace sensor_service
