// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The display service's one transaction.
#include "display_service.h"

#include "binder_service.h"

#include <binder/Parcel.h>

namespace tavrin_graphics {

// Answers FRAMES from a copy of the counts taken at construction, so later changes to the caller's
// struct don't show up in replies. Other codes go to BBinder, and a call that fails the interface
// check ends before any count is written.
DisplayService::DisplayService(const PostCounts& counts)
    : android::BBinder(android::String16(kDescriptor)), counts_(counts)
{
}

android::status_t DisplayService::onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                             uint32_t flags)
{
    if (code != FRAMES)
        return BBinder::onTransact(code, data, reply, flags);
    if (!demo::check_interface(data, getInterfaceDescriptor(), reply))
        return android::OK;
    reply->writeInt32(android::OK);
    // Derived from the two counts below: 3 copied and 5 flipped give 8.
    reply->writeInt32(counts_.copied + counts_.flipped);
    reply->writeString16(android::String16("copy"));
    reply->writeInt32(counts_.copied);
    reply->writeString16(android::String16("flip"));
    reply->writeInt32(counts_.flipped);
    return android::OK;
}

} // namespace tavrin_graphics
