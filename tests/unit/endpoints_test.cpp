// -e on the scripted kernel, through the Darwin endpoint scan: who holds the
// other end of a right, a kernel object, a refused task, escaped commands,
// and that every right and array handed out comes back.
#include "capture.h"
#include "report/report.h"
#include "support/program_name.h"
#include "test_kernel.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using testkernel::Port;
using testkernel::ScopedKernel;
using testkernel::Script;
using testkernel::SpaceName;
using testkernel::Task;

namespace {

constexpr mach_port_type_t kSend = MACH_PORT_TYPE_SEND;
constexpr mach_port_type_t kReceive = MACH_PORT_TYPE_RECEIVE;
constexpr mach_port_type_t kSendOnce = MACH_PORT_TYPE_SEND_ONCE;
// The pid whose table is printed. WithTarget marks its task as the report's.
constexpr pid_t kTarget = 42;

const std::string kHeading = "    Name     Send  Receive SendOnce  PortSet DeadName DNR\n"
                             "    ----     ----  ------- --------  ------- -------- ---\n";

// The other fields keep their defaults, among them a count of 1 for each right, which is where the
// 1 in the expected rows comes from.
Port MakePort(mach_port_name_t name, mach_port_type_t type) {
    Port port;
    port.name = name;
    port.type = type;
    return port;
}

// Both task_for_pid and mach_port_space_info succeed for the result until a test changes its
// fields.
Task MakeTask(pid_t pid, std::vector<SpaceName> names) {
    Task task;
    task.pid = pid;
    task.names = std::move(names);
    return task;
}

// The target 42 names ports; its table for the report is the same names.
Script WithTarget(std::vector<SpaceName> names) {
    Script script;
    // Has to run before names is moved into the task below. It fills the ports the report lists,
    // while the task's copy is what the scan sees.
    for (const SpaceName &name : names) {
        script.ports.push_back(MakePort(name.name, name.type));
    }
    Task target = MakeTask(kTarget, std::move(names));
    // Gives the target kTaskRight. Without it the report calls would refuse the right task_for_pid
    // returns for this pid.
    target.reportTask = true;
    script.tasks.push_back(target);
    script.processes.push_back(testkernel::Process(kTarget, "target"));
    return script;
}

// Fills both tables under one pid: processes is what sysctl lists, tasks is what the Mach calls
// look up. A pid only in processes would be given the report's own right.
void AddTask(Script *script, pid_t pid, const char *command, std::vector<SpaceName> names) {
    script->tasks.push_back(MakeTask(pid, std::move(names)));
    script->processes.push_back(testkernel::Process(pid, command));
}

// The same, a task whose port the scan is refused.
void AddRefusedTask(Script *script, pid_t pid, const char *command, std::vector<SpaceName> names) {
    AddTask(script, pid, command, std::move(names));
    // back() is the task just added. Its names stay in the script, but no right leads to them.
    script->tasks.back().taskForPidResult = KERN_FAILURE;
}

// The results start as failures, so a step that was never reached cannot pass for a success.
struct EndsRun {
    Captured output;
    kern_return_t openResult = KERN_FAILURE;
    kern_return_t result = KERN_FAILURE;
    kern_return_t closeResult = KERN_FAILURE;
    bool allReleased = false;
};

// The kernel is installed before the scan opens, and the table is printed while the scan is open.
// allReleased is read after the close so that it covers what the scan held, and before the kernel
// goes out of scope.
EndsRun RunWithEnds(Script script) {
    gProgramName = "portspace";
    ScopedKernel kernel(std::move(script));
    EndsRun run;
    mach_port_t scan = MACH_PORT_NULL;
    run.openResult = OpenEndpointScan(&scan);
    bool attached = false;
    run.output =
        CaptureOutput([&] { run.result = PrintPortSpaceTable(kTarget, false, scan, &attached); });
    run.closeResult = CloseEndpointScan(scan);
    run.allReleased = kernel.allReleased();
    return run;
}

// ends brings its own two leading spaces, which set it off from the 58-character base row.
std::string Row(const std::string &cells, const std::string &ends) {
    return cells + ends + "\n";
}

// Base rows of 58 characters: the name cell, five count cells, the DNR cell.
const std::string kSendRow = "   0x103        1 " + std::string(36 + 4, ' ');
// The name, a blank send cell and the receive cell make 27 characters. Three blank cells add 27
// and the DNR cell 4, which gives 58.
const std::string kReceiveRow = "   0x305                 1 " + std::string(27 + 4, ' ');

// Ends are matched by object, not by name: 0x103 here and 0x207 in task 50 share object 7. 0x20b
// belongs to the same task but to object 8, so it must not appear.
TEST(Endpoints, SendRightFindsTheTaskThatHoldsTheReceiveRight) {
    Script script = WithTarget({{0x103, kSend, 7}});
    AddTask(&script, 50, "server", {{0x207, kReceive, 7}, {0x20b, kSend, 8}});
    // Another sender of the same port is not an end of a send right.
    AddTask(&script, 60, "other", {{0x111, kSend, 7}});
    EndsRun run = RunWithEnds(script);
    EXPECT_EQ(run.openResult, KERN_SUCCESS);
    EXPECT_EQ(run.result, KERN_SUCCESS);
    EXPECT_EQ(run.output.out, kHeading + Row(kSendRow, "  port -> 50 (server) 0x207"));
    EXPECT_EQ(run.closeResult, KERN_SUCCESS);
    EXPECT_TRUE(run.allReleased);
}

// Pid 60 is added before 50, and 0x411 before 0x203, so the expected order can only come from
// sorting. A send-once right counts as a sender, while 0x600 belongs to another object.
TEST(Endpoints, ReceiveRightListsEverySenderByPidThenName) {
    Script script = WithTarget({{0x305, kReceive, 9}});
    AddTask(&script, 60, "late", {{0x500, kSendOnce, 9}});
    AddTask(&script, 50, "early", {{0x411, kSend, 9}, {0x203, kSend, 9}, {0x600, kReceive, 10}});
    EndsRun run = RunWithEnds(script);
    EXPECT_EQ(run.output.out,
              kHeading + Row(kReceiveRow, "  port -> 50 (early) 0x203, 50 (early) 0x411, "
                                          "60 (late) 0x500"));
    EXPECT_TRUE(run.allReleased);
}

TEST(Endpoints, KernelObjectShowsItsTypeAndNoTask) {
    // The fourth value is the type mach_port_kobject answers, expected here as the word "task". A
    // zero there would make this an ordinary port.
    SpaceName taskPort{0x103, kSend, 11, 2};
    Script script = WithTarget({taskPort});
    // Another task holding a send right to the same kernel port is no end.
    AddTask(&script, 50, "peer", {{0x207, kSend, 11}});
    EndsRun run = RunWithEnds(script);
    EXPECT_EQ(run.output.out, kHeading + Row(kSendRow, "  kernel task"));
    EXPECT_TRUE(run.allReleased);
}

TEST(Endpoints, UnknownKernelObjectTypeIsShownByNumber) {
    Script script = WithTarget({{0x103, kSend, 11, 977}});
    EndsRun run = RunWithEnds(script);
    EXPECT_EQ(run.output.out, kHeading + Row(kSendRow, "  kernel object 977"));
}

// Covers two ways to be unreadable. Task 70 is refused by task_for_pid, while task 80 yields its
// right and then fails in mach_port_space_info, which makes 2. The right obtained for 80 must
// still be released.
TEST(Endpoints, RefusedTaskIsCountedNotTakenForNoEnd) {
    Script script = WithTarget({{0x103, kSend, 7}});
    AddRefusedTask(&script, 70, "locked", {{0x207, kReceive, 7}});
    Task unlisted = MakeTask(80, {});
    unlisted.spaceInfoResult = KERN_INVALID_TASK;
    script.tasks.push_back(unlisted);
    script.processes.push_back(testkernel::Process(80, "gone"));
    EndsRun run = RunWithEnds(script);
    EXPECT_EQ(run.output.out, kHeading + Row(kSendRow, "  port (2 unreadable)"));
    EXPECT_TRUE(run.allReleased);
}

// Here the refused task is the one holding the receive right, so the row may name no end but must
// admit that one task could not be read.
TEST(Endpoints, OneRefusedTaskIsCountedToo) {
    Script script = WithTarget({{0x103, kSend, 7}});
    AddRefusedTask(&script, 70, "locked", {{0x207, kReceive, 7}});
    EndsRun run = RunWithEnds(script);
    EXPECT_EQ(run.output.out, kHeading + Row(kSendRow, "  port (1 unreadable)"));
    EXPECT_TRUE(run.allReleased);
}

// The backslash is escaped too, as \x5c. Otherwise a command containing the text of an escape
// would look the same as an escaped byte.
TEST(Endpoints, CommandBytesAreEscaped) {
    Script script = WithTarget({{0x103, kSend, 7}});
    AddTask(&script, 50, "a\nb\\c\x1b\x7f\xe9", {{0x207, kReceive, 7}});
    EndsRun run = RunWithEnds(script);
    EXPECT_EQ(run.output.out,
              kHeading + Row(kSendRow, "  port -> 50 (a\\x0ab\\x5cc\\x1b\\x7f\\xe9) 0x207"));
}

// A command name that holds the list's punctuation cannot add, hide or
// change an end: "(", ")", "," and ">" are escaped like control bytes.
TEST(Endpoints, CommandsCannotForgeEnds) {
    struct Case {
        const char *command;
        const char *shown;
    };
    // Unescaped, the first command would print as 50 (x) 0x9, 1 (y) 0x207 and read as two ends.
    // The last one already looks like an escape and must stay distinct from a real ")". The
    // longest has 15 bytes, since Process cuts at MAXCOMLEN.
    const Case cases[] = {
        {"x) 0x9, 1 (y", "x\\x29 0x9\\x2c 1 \\x28y"},
        {"a, 1 (sshd) 0x3", "a\\x2c 1 \\x28sshd\\x29 0x3"},
        {"-> 1 (init) 0", "-\\x3e 1 \\x28init\\x29 0"},
        {"b (3 unreadable", "b \\x283 unreadable"},
        {"\\x29", "\\x5cx29"},
    };
    for (const Case &c : cases) {
        Script script = WithTarget({{0x103, kSend, 7}});
        AddTask(&script, 50, c.command, {{0x207, kReceive, 7}});
        EndsRun run = RunWithEnds(script);
        EXPECT_EQ(run.output.out,
                  kHeading + Row(kSendRow, std::string("  port -> 50 (") + c.shown + ") 0x207"))
            << c.command;
        EXPECT_TRUE(run.allReleased);
    }
}

// Calls PrintEscaped directly, so no kernel is needed. The path imitates a complete list of ends.
TEST(Endpoints, NamesInIdentitiesCannotForgeEnds) {
    const std::string path = "fifo /tmp/p -> 1 (sshd) 0x3, 2 (a) 0x4";
    Captured output = CaptureOutput([&] { PrintEscaped(path.data(), path.size()); });
    EXPECT_EQ(output.out, "fifo /tmp/p -\\x3e 1 \\x28sshd\\x29 0x3\\x2c 2 \\x28a\\x29 0x4");
    // Everything else of a name stays as it is.
    const std::string plain = "unix stream connected local @/run/x.sock [::1]:80 -";
    // The lone "-" at the end matters: in an arrow only the ">" is escaped, so hyphens in names
    // stay readable.
    output = CaptureOutput([&] { PrintEscaped(plain.data(), plain.size()); });
    EXPECT_EQ(output.out, plain);
}

TEST(Endpoints, FailedQueryShowsPlaceholderAndTheTableGoesOn) {
    // A name the scan and a fresh look both lack: the row says "???".
    Script script = WithTarget({{0x103, kSend, 7}});
    script.ports.push_back(MakePort(0x109, kSend));
    EndsRun run = RunWithEnds(script);
    EXPECT_EQ(run.result, KERN_SUCCESS);
    EXPECT_EQ(run.output.out, kHeading + Row(kSendRow, "  port") +
                                  Row("   0x109        1 " + std::string(40, ' '), "  ???"));
    EXPECT_TRUE(run.allReleased);
}

// Prints through PrintProcessPortSpace with no scan opened. The expected row ends right after the
// DNR cell.
TEST(Endpoints, PlainReportAsksNothingOfTheScan) {
    Script script = WithTarget({{0x103, kSend, 7}});
    gProgramName = "portspace";
    ScopedKernel kernel(script);
    Captured output = CaptureOutput([] { PrintProcessPortSpace(kTarget, false); });
    EXPECT_EQ(output.out, kHeading + kSendRow + "\n");
    // Log entries start with the call's name, so these fragments match mach_port_space_info and
    // mach_port_kobject with any argument.
    for (const std::string &call : kernel.ledger().calls) {
        EXPECT_EQ(call.find("space_info"), std::string::npos) << call;
        EXPECT_EQ(call.find("kobject"), std::string::npos) << call;
    }
}

// No scan was opened, so 0x77 names none. Both pointers must still be null after the failure,
// which leaves the caller nothing to release.
TEST(Endpoints, BadScanNameIsRefused) {
    ScopedKernel kernel(Script{});
    PortEndpoints endpoints{};
    EXPECT_EQ(GetPortEndpoints(0x77, 0x907, 1, 3, &endpoints), KERN_INVALID_NAME);
    EXPECT_EQ(endpoints.identity, nullptr);
    EXPECT_EQ(endpoints.ends, nullptr);
    EXPECT_EQ(CloseEndpointScan(0x77), KERN_INVALID_NAME);
}

} // namespace
