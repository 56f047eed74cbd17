// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// Status codes of the platform libraries: 0 or a negative errno value.
#pragma once

#include <errno.h>
#include <stdint.h>

namespace android {

typedef int32_t status_t;

enum {
    OK = 0,
    BAD_VALUE = -EINVAL,
    BAD_TYPE = -EPROTO,
    NOT_ENOUGH_DATA = -ENODATA,
    UNKNOWN_TRANSACTION = -EBADMSG,
    DEAD_OBJECT = -EPIPE,
    FAILED_TRANSACTION = -EIO,
};

} // namespace android
