// The live process table: it reads every process, so it runs in a PID
// namespace of its own, where no other test's processes come and go between
// the size probe and the fetch.
#include "kernel/kernel.h"
#include "own_pid_namespace.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(SysctlLive, ProbeThenFetchFindsThisProcessAndTooSmallIsENOMEM) {
    SKIP_OUTSIDE_OWN_PID_NAMESPACE();
    // A second process, so that the table needs more than one record.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    size_t length = 0;
    ASSERT_EQ(sysctl(name, 3, nullptr, &length, nullptr, 0), 0);
    ASSERT_EQ(length % sizeof(kinfo_proc), 0u);
    std::vector<kinfo_proc> records(length / sizeof(kinfo_proc));
    ASSERT_EQ(sysctl(name, 3, records.data(), &length, nullptr, 0), 0);
    ASSERT_EQ(length % sizeof(kinfo_proc), 0u);
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    bool found = false;
    for (size_t i = 0; i < length / sizeof(kinfo_proc); i++) {
        if (records[i].kp_proc.p_pid == getpid()) {
            found = true;
            EXPECT_EQ(std::string(records[i].kp_proc.p_comm), comm);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(length / sizeof(kinfo_proc), 2u);

    size_t tooSmall = sizeof(kinfo_proc);
    errno = 0;
    EXPECT_EQ(sysctl(name, 3, records.data(), &tooSmall, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

} // namespace
