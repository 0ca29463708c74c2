// SPDX-License-Identifier: Apache-2.0
// Copyright 2026 the satclk developers
#include <gtest/gtest.h>
#include <syslog.h>

#include <thread>

#include "testsupport/syslog_capture.h"

using testsupport::capturedLogs;

// Calls syslog() as ordinary code would and checks what the capture stored. Both tests clear the
// shared store first, since it outlives each test.
TEST(SyslogCapture, RecordsFormattedLineWithPriorityAndFacilityStripped) {
    testsupport::clearLogs();
    syslog(LOG_DAEMON | LOG_WARNING, "satclk: value %d of %s", 7, "x");
    auto lines = capturedLogs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, LOG_WARNING);
    EXPECT_EQ(lines[0].text, "satclk: value 7 of x");
}

TEST(SyslogCapture, WaitForLogSeesLinesFromOtherThreads) {
    testsupport::clearLogs();
    std::thread writer([] { syslog(LOG_INFO, "from thread %d", 1); });
    // Passes whether the thread logs before or during the wait.
    EXPECT_TRUE(testsupport::waitForLog("from thread 1"));
    writer.join();
    // Nothing logs this text, so the wait runs out its short timeout.
    EXPECT_FALSE(testsupport::waitForLog("never written", 1, std::chrono::milliseconds(10)));
}
