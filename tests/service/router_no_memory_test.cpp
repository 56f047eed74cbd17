// SPDX-License-Identifier: Apache-2.0
// Copyright (C) 2026 The tavrin project
// The manager out of memory as a connection is admitted, and as a name moves to another
// connection of its process: each allocation fails in turn, and leaves nothing half done. The
// program's operator new is failing_new's, which a countdown here fails.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include <log/log.h>

#include "captured_log.h"
#include "failing_new.h"
#include "router.h"
#include "service_registry.h"

namespace tavrin_test {
namespace {

using android::Router;

constexpr const char* kTag = "servicemanager";
constexpr pid_t kProcess = 300;
constexpr uid_t kUser = 500;

// Allocations still to pass before one fails; negative while none is to fail.
long allocations_left = -1;
bool allocation_failed = false;

bool counted_down(size_t /* size */)
{
    if (allocations_left < 0)
        return false;
    if (allocations_left-- > 0)
        return false;
    allocation_failed = true;
    return true;
}

// The admission's allocations fail one after another, until one passes them all: each failure
// refuses the newcomer, named in the log, and none of them counts against its process or its
// user: afterwards the process still opens its most connections, and the user its share.
TEST(ServiceRouterNoMemory, AdmissionLeavesNothingHalfDone)
{
    LogCapture log;
    Router router([] { return int64_t(0); });
    operator_new_fails = counted_down;
    uint32_t id = 1;
    int refused = 0;
    for (long skip = 0;; skip++, id++) {
        allocation_failed = false;
        allocations_left = skip;
        const android::status_t ret = router.open(id, kProcess, kUser);
        allocations_left = -1;
        if (!allocation_failed) {
            ASSERT_EQ(ret, android::OK);
            break;
        }
        EXPECT_EQ(ret, -ENOMEM) << "allocation " << skip;
        const std::vector<uint32_t> open = router.connections();
        EXPECT_EQ(std::find(open.begin(), open.end(), id), open.end()) << "allocation " << skip;
        refused++;
    }
    EXPECT_GE(refused, 2) << "the entries and the admission each allocate";
    EXPECT_EQ(log.count(ANDROID_LOG_WARN, kTag,
                        "no memory for a connection, refusing one from process " + std::to_string(kProcess)),
              refused);

    for (size_t n = 1; n < Router::kMaxConnectionsPerProcess; n++)
        ASSERT_EQ(router.open(++id, kProcess, kUser), android::OK) << "connection " << n + 1 << " of the process";
    EXPECT_EQ(router.open(++id, kProcess, kUser), -EMFILE);
    for (size_t n = Router::kMaxConnectionsPerProcess; n < Router::kMaxConnectionsPerUser; n++)
        ASSERT_EQ(router.open(++id, pid_t(kProcess + n), kUser), android::OK)
            << "connection " << n + 1 << " of the user";
    EXPECT_EQ(router.open(++id, kProcess + 1000, kUser), -EMFILE);
}

// A name registered again by another connection of its process moves to that connection's
// count. Each allocation of the move fails in turn: the name stays where it was, counted once.
TEST(ServiceRouterNoMemory, NameMovedLeavesTheCountsAsTheyWere)
{
    using android::ServiceRegistry;
    using android::String16;
    ServiceRegistry registry;
    operator_new_fails = counted_down;
    uint32_t node = 0;
    ASSERT_EQ(registry.nodeFor(1, 1, &node), android::OK);
    ASSERT_EQ(registry.add(String16("a"), node, 3, kProcess), android::OK);
    const String16 moved("moved");
    ASSERT_EQ(registry.add(moved, node, 1, kProcess), android::OK);
    for (long skip = 0;; skip++) {
        allocation_failed = false;
        allocations_left = skip;
        android::status_t ret = android::BAD_VALUE; // until add() answers
        try {
            ret = registry.add(moved, node, 2, kProcess);
        } catch (const std::bad_alloc&) {
        }
        allocations_left = -1;
        if (!allocation_failed) {
            ASSERT_EQ(ret, android::OK);
            break;
        }
        EXPECT_EQ(registry.find(moved), node) << "allocation " << skip;
    }
    // Counted once: the connection it left and its process still take names.
    EXPECT_EQ(registry.add(String16("b"), node, 1, kProcess), android::OK);
    EXPECT_EQ(registry.add(String16("c"), node, 4, kProcess), android::OK);
}

} // namespace
} // namespace tavrin_test
