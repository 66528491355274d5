#include "fake_proc.h"
#include "kernel/kernel.h"
#include "kernel/linux/proc/proc_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using linuxkerneltest::FakeProc;

namespace {

struct Process {
    pid_t pid;
    std::string comm; // as the file holds it
    std::string expected;
};

// Awkward command names, as the kernel writes them into comm.
const std::vector<Process> kAwkward = {
    {1, "systemd\n", "systemd"},
    {20, "with blank\n", "with blank"},
    {300, "(sd-pam)\n", "(sd-pam)"},
    {4000, "two\nlines\n", "two\nlines"},
    {50000, "sixteen-chars-xx\n", "sixteen-chars-xx"},
    {600000, "\n", ""},
    {7, "seventeen-chars-x\n", "seventeen-chars-"},
};

// The numbered entries of a directory in the order it lists them.
std::vector<pid_t> ListingOrder(const std::string &path) {
    std::vector<pid_t> order;
    DIR *dir = opendir(path.c_str());
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        long value = strtol(entry->d_name, &end, 10);
        if (*end == '\0' && end != entry->d_name) {
            order.push_back(static_cast<pid_t>(value));
        }
    }
    closedir(dir);
    return order;
}

class ProcTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const Process &process : kAwkward) {
            tree_.WriteFile(std::to_string(process.pid) + "/comm", process.comm);
        }
        // Not processes: they must not show.
        tree_.WriteFile("self/comm", "self\n");
        tree_.WriteFile("12a/comm", "x\n");
        tree_.MakeDirectory("sys");
        // A process that exited between the listing and the read of its comm.
        tree_.MakeDirectory("999");
        rootFd_ = tree_.OpenDirectory("");
    }
    void TearDown() override { close(rootFd_); }

    FakeProc tree_;
    int rootFd_ = -1;
};

TEST_F(ProcTableTest, RecordsEveryProcessInListingOrderWithItsCommand) {
    std::vector<kinfo_proc> records(16);
    size_t filled = 0;
    ASSERT_EQ(linuxkernel::ReadProcessTable(rootFd_, records.data(), records.size(), &filled), 0);
    std::vector<pid_t> order = ListingOrder(tree_.root());
    std::erase(order, 999);
    ASSERT_EQ(filled, order.size());
    for (size_t i = 0; i < filled; i++) {
        const extern_proc &record = records[i].kp_proc;
        EXPECT_EQ(record.p_pid, order[i]);
        for (const Process &process : kAwkward) {
            if (process.pid == record.p_pid) {
                EXPECT_EQ(std::string(record.p_comm), process.expected) << record.p_pid;
            }
        }
        EXPECT_EQ(record.p_comm[MAXCOMLEN], '\0');
    }
}

TEST_F(ProcTableTest, CountCoversEveryNumberedEntry) {
    size_t count = 0;
    ASSERT_EQ(linuxkernel::CountProcesses(rootFd_, &count), 0);
    EXPECT_EQ(count, kAwkward.size() + 1); // the exited one is still listed
}

TEST_F(ProcTableTest, CountBoundIsAtLeastEveryNumberedEntry) {
    size_t bound = 0;
    ASSERT_EQ(linuxkernel::ProcessCountBound(rootFd_, &bound), 0);
    EXPECT_GE(bound, kAwkward.size() + 1);
}

TEST(ProcCountBound, CoversTheLiveProcessTable) {
    int rootFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd, 0);
    // Listed before and after the bound, so that processes which start (or
    // exit) on a busy machine while the test runs do not count against it:
    // when they only start, the first count is at most what lived when the
    // bound was taken; when they only exit, the second. The spare room of a
    // few covers a process that started and exited in between.
    size_t before = 0;
    size_t bound = 0;
    size_t after = 0;
    EXPECT_EQ(linuxkernel::CountProcesses(rootFd, &before), 0);
    EXPECT_EQ(linuxkernel::ProcessCountBound(rootFd, &bound), 0);
    EXPECT_EQ(linuxkernel::CountProcesses(rootFd, &after), 0);
    close(rootFd);
    EXPECT_GE(bound + 8, std::min(before, after));
    EXPECT_GT(after, 0u);
}

TEST_F(ProcTableTest, TableThatDoesNotFitIsENOMEM) {
    std::vector<kinfo_proc> records(kAwkward.size());
    size_t filled = 0;
    // The exited process needs no room: exactly the live ones fit.
    EXPECT_EQ(linuxkernel::ReadProcessTable(rootFd_, records.data(), kAwkward.size() - 1, &filled),
              ENOMEM);
    EXPECT_EQ(linuxkernel::ReadProcessTable(rootFd_, records.data(), kAwkward.size(), &filled), 0);
    EXPECT_EQ(filled, kAwkward.size());
}

struct BadRequest {
    const char *what;
    std::vector<int> name;
    bool nullLength;
    bool newValue;
};

class SysctlRefusal : public ::testing::TestWithParam<BadRequest> {};

TEST_P(SysctlRefusal, IsEINVAL) {
    BadRequest request = GetParam();
    size_t length = 0;
    int newByte = 0;
    errno = 0;
    int result =
        sysctl(request.name.data(), static_cast<unsigned>(request.name.size()), nullptr,
               request.nullLength ? nullptr : &length, request.newValue ? &newByte : nullptr,
               request.newValue ? sizeof newByte : 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(
    BadNames, SysctlRefusal,
    ::testing::Values(BadRequest{"short", {CTL_KERN, KERN_PROC}, false, false},
                      BadRequest{"long", {CTL_KERN, KERN_PROC, KERN_PROC_ALL, 0}, false, false},
                      BadRequest{"other_top", {2, KERN_PROC, KERN_PROC_ALL}, false, false},
                      BadRequest{"other_kern", {CTL_KERN, 15, KERN_PROC_ALL}, false, false},
                      BadRequest{"by_pid", {CTL_KERN, KERN_PROC, 1}, false, false},
                      BadRequest{"no_length", {CTL_KERN, KERN_PROC, KERN_PROC_ALL}, true, false},
                      BadRequest{"new_value", {CTL_KERN, KERN_PROC, KERN_PROC_ALL}, false, true}),
    [](const ::testing::TestParamInfo<BadRequest> &info) { return info.param.what; });

} // namespace
