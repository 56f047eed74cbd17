// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The simulated compass driver /dev/akm8973_aot, as tests drive it.
//
// It records every flag and delay request with its value. While any sensor flag is set it
// reports, on the input device named "compass" and every `delay` ms, the absolute-axis events
// of the enabled sensors followed by a SYN_REPORT, computed from a scripted motion: a phone
// lying flat on a table and turning slowly about the vertical.
//
// Settings: compass.present=0|1, compass.emit=0|1 (whether it reports at all),
// compass.azimuth=DEGREES (heading at the first report), compass.turn_rate=DEGREES_PER_S,
// compass.temperature=CELSIUS, compass.field=MICROTESLA (horizontal part of the earth's field),
// compass.dip=MICROTESLA (its vertical part, pointing down), compass.tremor=COUNTS (table
// vibration on the accelerometer's raw axes). As the input core does, an axis whose value did
// not change since the last report is left out, and a report with nothing in it is not sent.
#pragma once

#include <board/compass.h>
#include <stdint.h>

#include <vector>

namespace simk::compass {

struct Request {
    unsigned long request;
    int16_t value;
    bool operator==(const Request& o) const { return request == o.request && value == o.value; }
};

struct Motion {
    double azimuth = 0;   /* degrees, clockwise from magnetic north */
    double turn_rate = 6; /* degrees per second */
    int temperature = 24; /* degrees Celsius */
    double field = 30;    /* micro-tesla, horizontal */
    double dip = 40;      /* micro-tesla, downwards */
    int tremor = 1;       /* raw accelerometer counts */
};

// Requests served since the last reset (failed ones excluded), in order.
std::vector<Request> requests();
void clear_requests();
// The motion the reports are computed from; time starts again at the call.
void set_motion(const Motion& motion);
// Reports sent on the input device since the last reset.
int reports();
// The delay between reports now in force (ms).
int delay_ms();

} // namespace simk::compass
