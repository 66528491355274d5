// Checks are part of the tool's behaviour, so they must survive NDEBUG.
#define NDEBUG 1
#include "support/assertion.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>

namespace {

// clang-format off
void FailingCheck(int junk) { PS_ASSERT(junk == 0); } const unsigned int kCheckLine = __LINE__;
// clang-format on

// The file is named by its path in the source tree, not by the absolute path
// of the machine that built it.
TEST(AssertionDeathTest, WritesFileLineAndConditionThenAborts) {
    EXPECT_EXIT(FailingCheck(7), testing::KilledBySignal(SIGABRT),
                "^tests/unit/assertion_test\\.cpp:" + std::to_string(kCheckLine) +
                    ": failed assertion `junk == 0'\n$");
}

} // namespace
