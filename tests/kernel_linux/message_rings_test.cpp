// io_uring and userfaultfd descriptors of this process with real queues:
// the receive status is what their fdinfo says, read by the test itself.
#include "kernel/kernel.h"
#include "message_queues.h"
#include "own_task.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

using linuxkerneltest::TaskNames;

namespace {

// The number after key in this process's fdinfo of fd (base 0: "0x" is hex).
unsigned long long FdinfoValue(int fd, const char *key) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    FILE *file = fopen(path, "re");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) {
        // All ones means that no number was found. The search below starts from the same value, so
        // a missing file and a missing key look alike to the caller, and both also record a test
        // failure here.
        return ~0ULL;
    }
    char line[256];
    unsigned long long value = ~0ULL;
    size_t length = strlen(key);
    while (fgets(line, sizeof line, file) != nullptr) {
        if (strncmp(line, key, length) == 0) {
            // Blanks or a tab after the key are skipped by strtoull, so key "CqTail:" on a line
            // "CqTail:", tab, "8" gives 8. The first matching line decides.
            value = strtoull(line + length, nullptr, 0);
            break;
        }
    }
    fclose(file);
    EXPECT_NE(value, ~0ULL) << key;
    return value;
}

// Passes fd itself as the port name, because a name in this process's list is the descriptor's
// number. The code is returned unchecked, since one caller expects KERN_INVALID_NAME; the status
// is zeroed first, so an earlier answer cannot show through.
kern_return_t Status(const TaskNames &names, int fd, mach_port_status_t *status) {
    mach_msg_type_number_t count = MACH_PORT_RECEIVE_STATUS_COUNT;
    *status = mach_port_status_t{};
    return mach_port_get_attributes(names.task(), static_cast<mach_port_name_t>(fd),
                                    MACH_PORT_RECEIVE_STATUS,
                                    reinterpret_cast<mach_port_info_t>(status), &count);
}

// Where the kernel has no such object for this process, there is nothing to test.
bool Unavailable(int err) {
    return err == ENOSYS || err == EPERM || err == EACCES || err == EINVAL;
}

class CompletionsWaiting : public ::testing::TestWithParam<unsigned> {};

TEST_P(CompletionsWaiting, AreTheMessagesAndTheRingTheLimit) {
    unsigned completions = GetParam();
    CompletionRing ring;
    const char *step = "";
    int err = OpenCompletionRing(completions, &ring, &step);
    // Skips just when the setup failed before the ring had a size. The same error with
    // completionSlots already set goes on to the ASSERT below and fails the test.
    if (err != 0 && Unavailable(err) && ring.completionSlots == 0) {
        CloseCompletionRing(&ring);
        GTEST_SKIP() << "no io_uring here: " << step << ": " << strerror(err);
    }
    ASSERT_EQ(err, 0) << step << ": " << strerror(err);
    // A set watching the ring counts towards it.
    int poll = epoll_create1(EPOLL_CLOEXEC);
    // This one registration is why the status below must report mps_pset as 1.
    epoll_event event{EPOLLIN, {}};
    ASSERT_EQ(epoll_ctl(poll, EPOLL_CTL_ADD, ring.fd, &event), 0);
    unsigned long long tail = FdinfoValue(ring.fd, "CqTail:");
    unsigned long long head = FdinfoValue(ring.fd, "CqHead:");
    unsigned long long mask = FdinfoValue(ring.fd, "CqMask:");
    // Tail and head are running counters, and their difference is what waits unread. With the
    // parameter 3 the test stops here unless the kernel itself shows 3, so the status is compared
    // with a known state.
    ASSERT_EQ(tail - head, completions);
    {
        // The name list is taken while the ring is open, and the inner block gives it back before
        // the descriptors are closed.
        TaskNames names(getpid());
        EXPECT_EQ(names.TypeOf(static_cast<mach_port_name_t>(ring.fd)), MACH_PORT_TYPE_RECEIVE);
        mach_port_status_t status{};
        ASSERT_EQ(Status(names, ring.fd, &status), KERN_SUCCESS);
        EXPECT_EQ(status.mps_msgcount, tail - head);
        // The mask is one less than the number of slots, a power of two: a mask of 7 means a limit
        // of 8.
        EXPECT_EQ(status.mps_qlimit, mask + 1);
        EXPECT_EQ(status.mps_qlimit, ring.completionSlots);
        EXPECT_EQ(status.mps_srights, 0u);
        EXPECT_EQ(status.mps_pset, 1u);
    }
    close(poll);
    CloseCompletionRing(&ring);
}

// Zero checks that an empty ring is still listed as a receive right with a count of 0.
INSTANTIATE_TEST_SUITE_P(Counts, CompletionsWaiting, ::testing::Values(0u, 3u, 8u));

class FaultsPending : public ::testing::TestWithParam<unsigned> {};

TEST_P(FaultsPending, AreTheMessages) {
    unsigned faults = GetParam();
    PendingFaults pending;
    const char *step = "";
    int err = OpenPendingFaults(faults, &pending, &step);
    if (err != 0 && Unavailable(err) && pending.threads.empty()) {
        ClosePendingFaults(&pending);
        GTEST_SKIP() << "no userfaultfd for this process: " << step << ": " << strerror(err);
    }
    ASSERT_EQ(err, 0) << step << ": " << strerror(err);
    unsigned long long waiting = FdinfoValue(pending.fd, "pending:");
    ASSERT_EQ(waiting, faults);
    {
        TaskNames names(getpid());
        EXPECT_EQ(names.TypeOf(static_cast<mach_port_name_t>(pending.fd)), MACH_PORT_TYPE_RECEIVE);
        mach_port_status_t status{};
        ASSERT_EQ(Status(names, pending.fd, &status), KERN_SUCCESS);
        EXPECT_EQ(status.mps_msgcount, waiting);
        // Unlike the completion ring, a userfaultfd is expected to report no limit, so 0 stands
        // here even while faults wait.
        EXPECT_EQ(status.mps_qlimit, 0u);
        EXPECT_EQ(status.mps_srights, 0u);
        EXPECT_EQ(status.mps_pset, 0u);
    }
    ClosePendingFaults(&pending);
}

INSTANTIATE_TEST_SUITE_P(Counts, FaultsPending, ::testing::Values(0u, 1u, 3u));

// The row's check is what tells the listed ring from what now has its
// number: another kind there, and the name is gone.
TEST(CompletionsWaiting, ReplacedByAnotherKindIsNoLongerTheName) {
    CompletionRing ring;
    const char *step = "";
    int err = OpenCompletionRing(1, &ring, &step);
    if (err != 0 && Unavailable(err) && ring.completionSlots == 0) {
        CloseCompletionRing(&ring);
        GTEST_SKIP() << "no io_uring here: " << step << ": " << strerror(err);
    }
    ASSERT_EQ(err, 0) << step << ": " << strerror(err);
    {
        TaskNames names(getpid());
        int counter = eventfd(5, EFD_CLOEXEC);
        ASSERT_GE(counter, 0);
        // The list above was made while the number still meant the ring. dup2 closes the ring and
        // puts the eventfd at the same number in one step, so the number stays open throughout and
        // a mere check for an open descriptor would not notice the change.
        ASSERT_EQ(dup2(counter, ring.fd), ring.fd);
        close(counter);
        mach_port_status_t status{};
        EXPECT_EQ(Status(names, ring.fd, &status), KERN_INVALID_NAME);
    }
    CloseCompletionRing(&ring);
}

} // namespace
