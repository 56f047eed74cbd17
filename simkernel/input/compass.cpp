// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated compass driver /dev/akm8973_aot: flag and delay requests, and the reports it
// sends on the "compass" input device while any sensor is enabled.
#include "kernel.h"

#include <simkernel/compass.h>
#include <simkernel/input.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace simk::compass {

namespace {

constexpr char kName[] = "compass";
constexpr char kPath[] = "/dev/akm8973_aot";
constexpr char kInputDevice[] = "compass";
constexpr int kDefaultDelay = 200; /* ms, until the first delay request */
constexpr double kPi = 3.14159265358979323846;
constexpr double kTremorHz = 7.3; /* of the table's vibration */

// Raw units of the input device's axes.
constexpr double kAccelCountsPerG = 720; /* 1 g = 720 counts */
constexpr double kFieldCountsPerUt = 16; /* 1 micro-tesla = 16 counts */
constexpr int kStatusAccuracyHigh = 3;

enum Flag { kOrientation, kAccelerometer, kTemperature, kMagnetic, kFlagCount };

struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool present = true;
    bool emit = true;
    std::vector<Request> requests;
    bool flags[kFlagCount] = {};
    int delay = kDefaultDelay;
    Motion motion;
    std::chrono::steady_clock::time_point epoch;
    // The report schedule: one tick every `delay` ms from the moment reporting started; a
    // request that leaves the flags and the delay as they were moves nothing.
    bool scheduled = false;
    std::chrono::steady_clock::time_point last_tick;
    std::chrono::steady_clock::time_point next_tick;
    std::map<uint16_t, int32_t> last; // axis code -> value last reported, as the input core keeps it
    int reports = 0;
    bool reporter_started = false;
};

const Driver& driver_record();

State& state()
{
    static State* s = new State; // never destroyed: the reporter may run during exit
    return *s;
}

bool any_flag(const State& s)
{
    for (bool f : s.flags)
        if (f)
            return true;
    return false;
}

bool reporting(const State& s)
{
    return s.emit && any_flag(s);
}

std::chrono::milliseconds period(const State& s)
{
    return std::chrono::milliseconds(std::max(s.delay, 1));
}

// ---- the scripted motion: a phone flat on a table, turning about the vertical ----

struct Axis {
    uint16_t code;
    int32_t value;
};

std::vector<Axis> axes_of(Flag flag, const Motion& m, double t /* s */)
{
    double azimuth = fmod(m.azimuth + m.turn_rate * t, 360.0);
    if (azimuth < 0)
        azimuth += 360.0;
    double heading = azimuth * kPi / 180.0;
    // A small vibration that keeps the resting accelerometer's values moving; its phase is the
    // board's clock, so it goes on whichever sensors are reported.
    int tremor = static_cast<int>(lround(m.tremor * sin(2 * kPi * kTremorHz * t)));
    switch (flag) {
    case kOrientation:
        // Flat: no pitch, no roll; the status reports a calibrated sensor.
        return {{ABS_RX, static_cast<int32_t>(lround(azimuth)) % 360},
                {ABS_RY, 0},
                {ABS_RZ, 0},
                {ABS_RUDDER, kStatusAccuracyHigh}};
    case kAccelerometer:
        // Gravity on the device's z, which this chip reports on ABS_Y.
        return {{ABS_X, tremor}, {ABS_Y, static_cast<int32_t>(kAccelCountsPerG) - tremor}, {ABS_Z, 0}};
    case kTemperature:
        return {{ABS_THROTTLE, m.temperature}};
    case kMagnetic:
        // North seen from a device heading `azimuth`: x = -H sin, y = H cos, z = -dip; the
        // chip reports x and y negated.
        return {{ABS_HAT0X, static_cast<int32_t>(lround(kFieldCountsPerUt * m.field * sin(heading)))},
                {ABS_HAT0Y, static_cast<int32_t>(lround(-kFieldCountsPerUt * m.field * cos(heading)))},
                {ABS_BRAKE, static_cast<int32_t>(lround(-kFieldCountsPerUt * m.dip))}};
    default:
        return {};
    }
}

// One report of the enabled sensors, without the axes that did not change.
std::vector<input::Event> next_report(State& s)
{
    auto now = std::chrono::steady_clock::now();
    double t = std::chrono::duration<double>(now - s.epoch).count();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::vector<input::Event> events;
    for (int f = 0; f < kFlagCount; f++) {
        if (!s.flags[f])
            continue;
        for (const Axis& a : axes_of(static_cast<Flag>(f), s.motion, t)) {
            auto it = s.last.find(a.code);
            if (it != s.last.end() && it->second == a.value)
                continue;
            s.last[a.code] = a.value;
            events.push_back({0, 0, EV_ABS, a.code, a.value});
        }
    }
    if (events.empty())
        return events;
    events.push_back({0, 0, EV_SYN, SYN_REPORT, 0});
    for (input::Event& e : events) {
        e.seconds = static_cast<int32_t>(ts.tv_sec);
        e.micros = static_cast<int32_t>(ts.tv_nsec / 1000);
    }
    return events;
}

void report_loop()
{
    InKernel inside;
    State& s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    for (;;) {
        s.changed.wait(guard, [&] { return reporting(s); });
        if (!s.scheduled) {
            s.scheduled = true;
            s.last_tick = std::chrono::steady_clock::now();
            s.next_tick = s.last_tick + period(s);
        }
        // Woken early by a change: look again, the tick itself stays where it is.
        if (s.changed.wait_until(guard, s.next_tick) == std::cv_status::no_timeout || !reporting(s) ||
            std::chrono::steady_clock::now() < s.next_tick)
            continue;
        auto now = std::chrono::steady_clock::now();
        s.last_tick = s.next_tick;
        s.next_tick += period(s);
        if (s.next_tick <= now) // fell behind: no burst of late reports
            s.next_tick = now + period(s);
        std::vector<input::Event> events = next_report(s);
        if (events.empty())
            continue;
        s.reports++;
        guard.unlock();
        input::inject(kInputDevice, events);
        guard.lock();
    }
}

// After a change of flags or emission: the schedule stops when reporting does.
void settle_schedule(State& s)
{
    if (!reporting(s))
        s.scheduled = false;
    s.changed.notify_all();
}

// ---- the driver ----

int open_driver(const char* path, int flags)
{
    if (strcmp(path, kPath) != 0)
        return kNotMine;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.present)
        return -ENOENT;
    int fd = real::memfd_create("akm8973_aot", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0)
        return -errno;
    register_file(fd, &driver_record(), nullptr);
    if (!s.reporter_started) {
        std::thread(report_loop).detach();
        s.reporter_started = true;
    }
    return fd;
}

struct FlagRequest {
    unsigned long request;
    Flag flag;
};

constexpr FlagRequest kFlagRequests[] = {
    {ECS_IOCTL_APP_SET_MFLAG, kOrientation},
    {ECS_IOCTL_APP_SET_AFLAG, kAccelerometer},
    {ECS_IOCTL_APP_SET_TFLAG, kTemperature},
    {ECS_IOCTL_APP_SET_MVFLAG, kMagnetic},
};

int driver_ioctl(int fd, void* cookie, unsigned long request, void* arg)
{
    (void)fd;
    (void)cookie;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const FlagRequest* flag = nullptr;
    for (const FlagRequest& f : kFlagRequests)
        if (f.request == request)
            flag = &f;
    if (!flag && request != ECS_IOCTL_APP_SET_DELAY)
        return -ENOTTY;
    if (!arg)
        return -EFAULT;
    int16_t value = *static_cast<const int16_t*>(arg);
    if (flag) {
        if (value < 0 || value > 1)
            return -EINVAL;
        // The input core keeps the last value of every axis whatever the flags: a sensor
        // switched on again reports only what changed meanwhile.
        s.flags[flag->flag] = value != 0;
    } else {
        if (value < 0)
            return -EINVAL;
        if (value != s.delay && s.scheduled) {
            // The next tick follows the last one at the new delay.
            s.delay = value;
            s.next_tick = s.last_tick + period(s);
        }
        s.delay = value;
    }
    s.requests.push_back({request, value});
    settle_schedule(s);
    return 0;
}

void reset()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.present = true;
    s.emit = true;
    s.requests.clear();
    for (bool& f : s.flags)
        f = false;
    s.delay = kDefaultDelay;
    s.motion = Motion();
    s.epoch = std::chrono::steady_clock::now();
    s.last.clear();
    s.reports = 0;
    settle_schedule(s);
}

bool parse_number(const std::string& text, double* out)
{
    char* end;
    *out = strtod(text.c_str(), &end);
    return !text.empty() && !*end;
}

bool configure(const std::string& key, const std::string& value)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if ((key == "present" || key == "emit") && (value == "0" || value == "1")) {
        (key == "present" ? s.present : s.emit) = value == "1";
        settle_schedule(s);
        return true;
    }
    double n;
    if (!parse_number(value, &n))
        return false;
    if (key == "azimuth")
        s.motion.azimuth = n;
    else if (key == "turn_rate")
        s.motion.turn_rate = n;
    else if (key == "temperature")
        s.motion.temperature = static_cast<int>(n);
    else if (key == "field")
        s.motion.field = n;
    else if (key == "dip")
        s.motion.dip = n;
    else if (key == "tremor")
        s.motion.tremor = static_cast<int>(n);
    else
        return false;
    return true;
}

const Driver& driver_record()
{
    static const Driver d = {kName, open_driver, driver_ioctl, nullptr, reset, configure};
    return d;
}

[[maybe_unused]] const bool registered = (register_driver(&driver_record()), hold_across_fork(&state().lock), true);

} // namespace

// ---- test side ----

std::vector<Request> requests()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.requests;
}

void clear_requests()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.requests.clear();
}

void set_motion(const Motion& motion)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.motion = motion;
    s.epoch = std::chrono::steady_clock::now();
}

int reports()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.reports;
}

int delay_ms()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.delay;
}

} // namespace simk::compass
