// The tool's own shortage of memory or descriptors, as the kernel answers it
// (KERN_RESOURCE_SHORTAGE): never a refused process, never a whole report.
// A process that exits while it is read is no failure of a run over every
// process.
#include "capture.h"
#include "frontend/every_process.h"
#include "report/report.h"
#include "scripted_ports.h"
#include "support/program_name.h"
#include "test_kernel.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using testkernel::Port;
using testkernel::Process;
using testkernel::ScopedKernel;
using testkernel::Script;

namespace {

// Above any pid_max: kill(pid, 0) answers ESRCH, as for a process gone.
constexpr pid_t kGonePid = 2000000000;

int CountOf(const std::string &text, const std::string &part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        count++;
    }
    return count;
}

// One scripted pair of answers, for the attach and for the listing, with what the run over every
// process must return and print. "PID" in message stands for the number that is known when the
// test runs.
struct EveryCase {
    const char *what;
    pid_t pid; // 0: the test's own process, which exists
    kern_return_t taskForPid;
    kern_return_t names;
    int result;
    const char *message; // on standard error, or "" for none
};

// The bool selects JSON instead of the table; the expected status and message are the same for
// both.
class EveryProcessStatus : public testing::TestWithParam<std::tuple<EveryCase, bool>> {};

TEST_P(EveryProcessStatus, CountsWhatIsTheRunsOwnFailure) {
    const auto &[c, json] = GetParam();
    pid_t pid = c.pid != 0 ? c.pid : getpid();
    Script script;
    script.processes = {Process(pid, "target")};
    script.taskForPidResult = c.taskForPid;
    script.namesResult = c.names;
    gProgramName = "portspace";
    // No case expects -1, so a result that was not set cannot pass.
    int result = -1;
    Captured captured;
    bool released = false;
    {
        ScopedKernel kernel(script);
        captured = CaptureOutput([&] { result = ReportEveryProcess(false, json, MACH_PORT_NULL); });
        // Read inside the block, while the kernel still exists; the checks follow after it is
        // gone.
        released = kernel.allReleased();
    }
    EXPECT_EQ(result, c.result) << c.what;
    std::string message = c.message;
    size_t at = message.find("PID");
    if (at != std::string::npos) {
        // Replaces the three letters of the first "PID", so with pid 1234 the text ends in
        // "process 1234.". The cases with an empty message find none and skip this.
        message.replace(at, 3, std::to_string(pid));
    }
    if (message.empty()) {
        EXPECT_EQ(captured.err, "") << c.what;
    } else {
        EXPECT_EQ(captured.err, "portspace: " + message + "\n") << c.what;
    }
    EXPECT_TRUE(released) << c.what;
}

// A refused attach prints a message but leaves the run at 0, while a shortage is returned even if
// the process is gone. A listing that fails with KERN_FAILURE depends on the process: still there,
// it is the run's failure; gone, it counts as an exit, with result 0 and no message.
const EveryCase kEveryCases[] = {
    {"refused", 0, KERN_FAILURE, KERN_SUCCESS, 0, "Could not attach to process PID (0x000005)."},
    {"out of memory at the attach", 0, KERN_RESOURCE_SHORTAGE, KERN_SUCCESS, KERN_RESOURCE_SHORTAGE,
     "Out of memory or file descriptors reading process PID."},
    {"out of memory at the attach of a process gone", kGonePid, KERN_RESOURCE_SHORTAGE,
     KERN_SUCCESS, KERN_RESOURCE_SHORTAGE,
     "Out of memory or file descriptors reading process PID."},
    {"out of memory in the listing", 0, KERN_SUCCESS, KERN_RESOURCE_SHORTAGE,
     KERN_RESOURCE_SHORTAGE, "Out of memory or file descriptors reading process PID."},
    {"listing failed, process still there", 0, KERN_SUCCESS, KERN_FAILURE, KERN_FAILURE, ""},
    {"exited between attach and listing", kGonePid, KERN_SUCCESS, KERN_FAILURE, 0, ""},
};

// Six cases in two formats make twelve tests.
INSTANTIATE_TEST_SUITE_P(Cases, EveryProcessStatus,
                         testing::Combine(testing::ValuesIn(kEveryCases), testing::Bool()));

struct CellCase {
    const char *what;
    Port port;
};

// The member pointer names the status to spoil, so one helper serves statusResult and
// membersResult.
Port Failing(Port port, kern_return_t Port::*result) {
    port.*result = KERN_RESOURCE_SHORTAGE;
    return port;
}

// refsResult has one entry for each right, which a pointer to a single status member cannot
// select.
Port RefsFailing(Port port) {
    port.refsResult[MACH_PORT_RIGHT_RECEIVE] = KERN_RESOURCE_SHORTAGE;
    return port;
}

// The type of each port decides which queries are made: the receive right leads to the count and
// the status, the port set to the members. With another type the spoiled answer would not be asked
// for.
const CellCase kCellCases[] = {
    {"reference count", RefsFailing(MakePort(0x203, kReceive))},
    {"receive status", Failing(MakePort(0x203, kReceive), &Port::statusResult)},
    {"set members", Failing(MakePort(0x203, kPortSet), &Port::membersResult)},
};

class LostCell : public testing::TestWithParam<std::tuple<CellCase, bool>> {};

// The table goes on to its last row, and then fails: "???" (or null) alone
// would pass for the kernel's answer.
TEST_P(LostCell, FailsTheWholeTableAfterItsLastRow) {
    const auto &[c, json] = GetParam();
    Script script;
    // The failing port stands between two good ones, so finding 0x303 in the output proves that
    // the report went on behind it.
    script.ports = {MakePort(0x103, kSend), c.port, MakePort(0x303, kSend | kReceive)};
    gProgramName = "portspace";
    kern_return_t result = KERN_SUCCESS;
    bool attached = false;
    Captured captured;
    {
        ScopedKernel kernel(script);
        captured = CaptureOutput([&] {
            // The table is asked for in its wide form, because the receive status and the set
            // members are not in the plain one.
            result = json ? WritePortSpaceJson(42, MACH_PORT_NULL, &attached)
                          : PrintPortSpaceTable(42, true, MACH_PORT_NULL, &attached);
        });
        EXPECT_TRUE(kernel.allReleased()) << c.what;
    }
    EXPECT_EQ(result, KERN_RESOURCE_SHORTAGE) << c.what;
    EXPECT_TRUE(attached) << c.what;
    EXPECT_EQ(captured.err, "portspace: Out of memory or file descriptors reading process 42.\n")
        << c.what;
    const char *lastRow = json ? "\"hex\":\"0x303\"" : "   0x303 ";
    EXPECT_EQ(CountOf(captured.out, lastRow), 1) << c.what << "\n" << captured.out;
    // At least one, not exactly one: a lost receive status fills several cells of the row.
    EXPECT_GE(CountOf(captured.out, json ? "null" : "???"), 1) << c.what << "\n" << captured.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, LostCell,
                         testing::Combine(testing::ValuesIn(kCellCases), testing::Bool()));

// Any other failed cell is that cell's alone, as before.
TEST(LostCell, AnotherFailureStaysWithTheCell) {
    Script script;
    Port port = MakePort(0x203, kReceive);
    port.statusResult = KERN_INVALID_NAME;
    script.ports = {port};
    gProgramName = "portspace";
    bool attached = false;
    // Starts as a failure, so KERN_SUCCESS must come from the call.
    kern_return_t result = KERN_FAILURE;
    ScopedKernel kernel(script);
    Captured captured =
        CaptureOutput([&] { result = PrintPortSpaceTable(42, true, MACH_PORT_NULL, &attached); });
    EXPECT_EQ(result, KERN_SUCCESS);
    EXPECT_EQ(captured.err, "");
    // The flag cell and the six counters of the one receive port.
    EXPECT_EQ(CountOf(captured.out, "???"), 7);
}

} // namespace
