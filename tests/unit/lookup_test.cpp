/*
 * Checks how the text a user gives for a process becomes a process ID, and how the process table
 * behind that search is read. Find and TakeSnapshot each put a script into a ScopedKernel, make
 * one call and copy the outcome out before the kernel goes. The resolution tests fix the order of
 * the search: an exact command name, then a name that contains the text, then a number. The
 * snapshot tests cover the probe for a size and the fetch that follows it, with retries, partial
 * records and errors. A successful snapshot belongs to the caller, so those tests free the list.
 */
#include "capture.h"
#include "proclookup/proclookup.h"
#include "support/program_name.h"
#include "test_kernel.h"

#include <cerrno>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testkernel::Process;
using testkernel::ScopedKernel;
using testkernel::Script;

namespace {

// The order matters: the first sshd, 40, must win over 41, and nginx-worker stands before nginx so
// that an exact match has to beat an earlier partial one.
std::vector<kinfo_proc> Table() {
    return {Process(1, "init"),   Process(40, "sshd"),         Process(41, "sshd"),
            Process(77, "cron"),  Process(90, "nginx-worker"), Process(91, "nginx"),
            Process(120, "bash"), Process(121, "dash"),        Process(300, "A2"),
            Process(301, "x1y"),  Process(302, "1"),           Process(400, "sixteen-chars-ab")};
}

// The starting pid is one that no case expects, so a success that leaves it unwritten fails the
// comparison.
struct Lookup {
    int result = 0;
    pid_t pid = -12345;
    std::string err;
};

Lookup Find(const char *target, std::vector<kinfo_proc> processes = Table()) {
    gProgramName = "portspace";
    Script script;
    script.processes = std::move(processes);
    ScopedKernel kernel(script);
    Lookup lookup;
    lookup.err = CaptureOutput([&] { lookup.result = FindProcessByName(target, &lookup.pid); }).err;
    return lookup;
}

struct LookupCase {
    const char *target;
    int result;
    pid_t pid; // checked only when result is 0
    const char *message;
};

class Resolution : public testing::TestWithParam<LookupCase> {};

TEST_P(Resolution, FollowsExactThenSubstringThenNumber) {
    const LookupCase &want = GetParam();
    Lookup got = Find(want.target);
    EXPECT_EQ(got.result, want.result);
    if (want.result == 0) {
        EXPECT_EQ(got.pid, want.pid);
    }
    EXPECT_EQ(got.err, want.message);
}

// The expected stderr when nothing is printed. It is initialized from a literal, so it is set
// before the parameters below are built at run time.
const char *kNone = "";

// A text that names contain is settled there: 2 finds process 300 through A2, while ash is in both
// bash and dash and is refused. Numbers are decimal, so 042 is 42; leading blanks and a sign are
// accepted, anything after the digits is not. The lowest value is written as -2147483647 - 1
// because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolution,
    testing::Values(
        // The first of two equal names, silently.
        LookupCase{"sshd", 0, 40, kNone},
        // Exact wins over the names that merely contain it.
        LookupCase{"nginx", 0, 91, kNone}, LookupCase{"worker", 0, 90, kNone},
        LookupCase{"cro", 0, 77, kNone},
        LookupCase{"ash", EINVAL, 0, "portspace: 'ash' does not denote a unique process.\n"},
        LookupCase{"Init", EINVAL, 0, kNone}, // letter case matters, and it is no number
        // Digits are names first: "1" is a command name here.
        LookupCase{"1", 0, 302, kNone}, LookupCase{"2", 0, 300, kNone}, // contained in A2 only
        LookupCase{"sixteen-chars-ab", 0, 400, kNone}, LookupCase{"chars", 0, 400, kNone},
        // Only what no name contains is read as a number.
        LookupCase{"42", 0, 42, kNone}, LookupCase{"  42", 0, 42, kNone},
        LookupCase{"+42", 0, 42, kNone}, LookupCase{"-42", 0, -42, kNone},
        LookupCase{"042", 0, 42, kNone}, LookupCase{"00000000000000000042", 0, 42, kNone},
        // A number pid_t cannot hold is refused, not wrapped onto another process.
        LookupCase{"2147483647", 0, 2147483647, kNone}, LookupCase{"2147483648", EINVAL, 0, kNone},
        LookupCase{"-2147483648", 0, -2147483647 - 1, kNone},
        LookupCase{"-2147483649", EINVAL, 0, kNone}, LookupCase{"4294967297", EINVAL, 0, kNone},
        LookupCase{"99999999999999999999", EINVAL, 0, kNone},
        LookupCase{"-99999999999999999999", EINVAL, 0, kNone},
        LookupCase{"42abc", EINVAL, 0, kNone}, LookupCase{"42 ", EINVAL, 0, kNone},
        LookupCase{"0x2A", EINVAL, 0, kNone}, LookupCase{"   ", EINVAL, 0, kNone},
        LookupCase{"+", EINVAL, 0, kNone}, LookupCase{"aaaaaaaaaaaaaaaaaaaa", EINVAL, 0, kNone}));

// Kernel threads on Linux carry CPU numbers in their names, so a small
// process ID is refused as ambiguous; a sign or a leading blank still reads
// it as a number, since no name contains that text.
TEST(Resolution, DigitsThatSeveralNamesContainAreRefusedUnlessSigned) {
    // The text 1 is in three of these names and equals none, so process 1 is out of reach by its
    // bare number. 1234 is in one name only and gives 15, not process 1234.
    std::vector<kinfo_proc> threads = {Process(1, "systemd"), Process(12, "cpuhp/1"),
                                       Process(14, "ksoftirqd/1"), Process(15, "s1234")};
    const LookupCase cases[] = {
        {"1", EINVAL, 0, "portspace: '1' does not denote a unique process.\n"},
        {"+1", 0, 1, kNone},
        {" 1", 0, 1, kNone},
        {"1234", 0, 15, kNone},
    };
    for (const LookupCase &want : cases) {
        Lookup got = Find(want.target, threads);
        EXPECT_EQ(got.result, want.result) << want.target;
        if (want.result == 0) {
            EXPECT_EQ(got.pid, want.pid) << want.target;
        }
        EXPECT_EQ(got.err, want.message) << want.target;
    }
}

// Without the error, 42 would be in no name and would be read as a number. A table that cannot be
// read must stop the search first and leave pid at its old value.
TEST(Resolution, FailedSnapshotIsPassedOnAndTheNumberIsNotRead) {
    gProgramName = "portspace";
    Script script;
    script.processes = Table();
    script.probeErrno = EPERM;
    ScopedKernel kernel(script);
    pid_t pid = -7;
    Captured captured = CaptureOutput([&] { EXPECT_EQ(FindProcessByName("42", &pid), EPERM); });
    EXPECT_EQ(pid, -7);
    EXPECT_EQ(captured.err, "");
}

// The list must start out null, which GetBSDProcessList asserts. The count starts at 99 so that a
// failure has to set it to 0 itself.
struct Snapshot {
    int result = 0;
    kinfo_proc *list = nullptr;
    size_t count = 99;
    std::vector<std::string> calls;
};

Snapshot TakeSnapshot(Script script) {
    ScopedKernel kernel(std::move(script));
    Snapshot snapshot;
    snapshot.result = GetBSDProcessList(&snapshot.list, &snapshot.count);
    snapshot.calls = kernel.ledger().calls;
    return snapshot;
}

TEST(ProcessList, GrowingTableIsProbedAgainUntilItFits) {
    Script script;
    script.processes = Table();
    // Two fetches find the table grown, so the third pair of calls succeeds. Each retry starts
    // from a new probe, not from a larger guess.
    script.fetchesThatGrow = 2;
    Snapshot snapshot = TakeSnapshot(script);
    ASSERT_EQ(snapshot.result, 0);
    EXPECT_EQ(snapshot.count, Table().size());
    EXPECT_EQ(snapshot.list[3].kp_proc.p_pid, 77);
    EXPECT_STREQ(snapshot.list[3].kp_proc.p_comm, "cron");
    std::string fetch = "sysctl fetch " + std::to_string(Table().size() * sizeof(kinfo_proc));
    std::vector<std::string> expected = {"sysctl probe", fetch,          "sysctl probe",
                                         fetch,          "sysctl probe", fetch};
    EXPECT_EQ(snapshot.calls, expected);
    free(snapshot.list);
}

TEST(ProcessList, PartialRecordIsNotCounted) {
    Script script;
    script.processes = Table();
    // One byte short of a whole record follows the twelve real ones, so a count rounded up would
    // give 13.
    script.trailingBytes = sizeof(kinfo_proc) - 1;
    Snapshot snapshot = TakeSnapshot(script);
    ASSERT_EQ(snapshot.result, 0);
    EXPECT_EQ(snapshot.count, Table().size());
    free(snapshot.list);
}

TEST(ProcessList, EmptyTableSucceedsWithNoRecords) {
    Snapshot snapshot = TakeSnapshot(Script{});
    EXPECT_EQ(snapshot.result, 0);
    EXPECT_EQ(snapshot.count, 0u);
    free(snapshot.list);
}

// An errno of 0 lets that step succeed. A failed probe is the only sysctl call; a failed fetch is
// the second.
struct FailureCase {
    int probeErrno;
    int fetchErrno;
    int result;
    size_t sysctlCalls;
};

class ProcessListFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ProcessListFailure, LeavesNothingAllocated) {
    Script script;
    script.processes = Table();
    script.probeErrno = GetParam().probeErrno;
    script.fetchErrno = GetParam().fetchErrno;
    Snapshot snapshot = TakeSnapshot(script);
    EXPECT_EQ(snapshot.result, GetParam().result);
    EXPECT_EQ(snapshot.list, nullptr);
    EXPECT_EQ(snapshot.count, 0u);
    EXPECT_EQ(snapshot.calls.size(), GetParam().sysctlCalls);
}

// A probe that fails ends the snapshot, ENOMEM included; only the fetch's
// ENOMEM is retried (the retry is covered above).
INSTANTIATE_TEST_SUITE_P(Errors, ProcessListFailure,
                         testing::Values(FailureCase{EPERM, 0, EPERM, 1},
                                         FailureCase{ENOMEM, 0, ENOMEM, 1},
                                         FailureCase{0, EFAULT, EFAULT, 2}));

// EXPECT_DEATH runs its statement in a child process, so these variables keep their values here.
// Its text is a regular expression, hence the escaped star and brackets.
TEST(ProcessListDeathTest, PreconditionsAreChecked) {
    kinfo_proc record{};
    kinfo_proc *held = &record;
    size_t count = 0;
    EXPECT_DEATH(GetBSDProcessList(nullptr, &count), "failed assertion `procList != NULL'");
    EXPECT_DEATH(GetBSDProcessList(&held, &count), "failed assertion `\\*procList == NULL'");
    kinfo_proc *empty = nullptr;
    EXPECT_DEATH(GetBSDProcessList(&empty, nullptr), "failed assertion `procCount != NULL'");
    pid_t pid = 0;
    EXPECT_DEATH(FindProcessByName("", &pid), "failed assertion `processName\\[0\\] != 0'");
}

} // namespace
