// Tests that read every process run in a PID namespace of their own
// (tests/fixtures/in_pid_namespace.sh starts their program as its first
// process), so that they see only what they start.
#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace linuxkerneltest {

// Empty when this process is the first of a PID namespace of its own; else
// why not, for the test's skip message.
inline std::string WhyNotInOwnPidNamespace() {
    if (getpid() == 1) {
        return {};
    }
    const char *why = getenv("PORTSPACE_NO_PID_NAMESPACE");
    return why != nullptr ? why : "not started by tests/fixtures/in_pid_namespace.sh";
}

} // namespace linuxkerneltest

// Skips the test, with the reason, outside a PID namespace of its own.
#define SKIP_OUTSIDE_OWN_PID_NAMESPACE()                                                           \
    do {                                                                                           \
        std::string whyNot = linuxkerneltest::WhyNotInOwnPidNamespace();                           \
        if (!whyNot.empty()) {                                                                     \
            GTEST_SKIP() << whyNot;                                                                \
        }                                                                                          \
    } while (false)
