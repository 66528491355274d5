// -m on the scripted kernel: sums per command name, a "???" cell left out
// of its sum (never a 0) and counted, the kinds and units the endpoint
// identities give, command names as label values, and that every right and
// array handed out comes back.
#include "capture.h"
#include "frontend/metrics_run.h"
#include "report/metrics.h"
#include "scripted_ports.h"
#include "support/program_name.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using testkernel::Port;
using testkernel::ScopedKernel;
using testkernel::Script;
using testkernel::SpaceName;
using testkernel::Task;

namespace {

// The command is only borrowed, so the string behind it must live until RunMetrics returns.
struct Target {
    pid_t pid;
    const char *command;
};

// The entries of results and attached stand in the order of the targets, one for each.
struct MetricsRun {
    std::string text;
    std::vector<kern_return_t> results;
    std::vector<bool> attached;
    bool allReleased = false;
};

// Collects each target in turn with one endpoint scan, then writes the
// exposition with a fixed duration.
MetricsRun RunMetrics(Script script, const std::vector<Target> &targets) {
    gProgramName = "portspace";
    ScopedKernel kernel(std::move(script));
    MetricsRun run;
    mach_port_t scan = MACH_PORT_NULL;
    // An EXPECT and not an ASSERT, because the fatal form returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(OpenEndpointScan(&scan), KERN_SUCCESS);
    // The report has to start zeroed; each call below adds to it, which is how processes of one
    // command end up in one sum.
    MetricsReport report{};
    Captured captured = CaptureOutput([&] {
        for (const Target &target : targets) {
            bool attached = false;
            run.results.push_back(
                CollectProcessMetrics(scan, target.pid, target.command, &report, &attached));
            run.attached.push_back(attached);
        }
        WriteMetrics(stdout, &report, 0.25);
    });
    run.text = captured.out;
    // The report's memory is released only after the text has been written from it, and the scan
    // is closed before the kernel is asked whether everything came back.
    ReleaseMetrics(&report);
    EXPECT_EQ(CloseEndpointScan(scan), KERN_SUCCESS);
    run.allReleased = kernel.allReleased();
    return run;
}

// The value of the series whose name and labels are exactly series, or
// "absent".
std::string Value(const std::string &text, const std::string &series) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The added space makes the match exact: a series whose name merely begins with the wanted
        // text has another character at that place. A line that is too short compares unequal.
        if (line.compare(0, series.size() + 1, series + " ") == 0) {
            return line.substr(series.size() + 1);
        }
    }
    return "absent";
}

// A process of the table whose name space the scan reads as names; the
// report's own calls answer it with the script's ports.
void AddProcess(Script *script, pid_t pid, const char *command, std::vector<SpaceName> names) {
    // The task and the process entry are two separate lists in the script, tied by the process ID,
    // so both have to be added. Earlier entries stay, and a test can call this repeatedly.
    Task task;
    task.pid = pid;
    task.names = std::move(names);
    task.reportTask = true;
    script->tasks.push_back(task);
    script->processes.push_back(testkernel::Process(pid, command));
}

Port ReceiveWithCount(mach_port_name_t name, mach_port_msgcount_t count) {
    Port port = MakePort(name, kReceive);
    port.status.mps_msgcount = count;
    return port;
}

TEST(Metrics, ProcessesOfOneCommandAreSummedAndCommandsSorted) {
    Script script;
    // Two workers see this name, so its 3 send references sum to 6, its receive right to 2 and its
    // 4 queued messages to 8.
    Port both = MakePort(0x103, kSend | kReceive);
    both.refs[MACH_PORT_RIGHT_SEND] = 3;
    both.status.mps_msgcount = 4;
    // Name 0x30b holds a dead name and a request at once and must count under both, once for each
    // process.
    script.ports = {both, MakePort(0x207, kSendOnce), MakePort(0x30b, kDeadName | kDnr)};
    // The report's calls answer every process with the same names.
    for (pid_t pid : {40, 41, 42}) {
        // Name 0x30b is left out of the scanned names on purpose. The two that remain have an
        // identity, which gives 2 * 2 = 4 names of kind port for the workers.
        AddProcess(&script, pid, pid == 42 ? "alpha" : "worker",
                   {{0x103, kSend | kReceive, 1}, {0x207, kSendOnce, 2}});
    }
    MetricsRun run = RunMetrics(script, {{40, "worker"}, {41, "worker"}, {42, "alpha"}});
    ASSERT_EQ(run.results, (std::vector<kern_return_t>{0, 0, 0}));
    EXPECT_EQ(Value(run.text, "portspace_processes{command=\"worker\"}"), "2");
    EXPECT_EQ(Value(run.text, "portspace_processes{command=\"alpha\"}"), "1");
    // The alpha process is collected last but has to be written first.
    EXPECT_LT(run.text.find("{command=\"alpha\"}"), run.text.find("{command=\"worker\"}"));
    EXPECT_EQ(Value(run.text, "portspace_rights{command=\"worker\",right=\"send\"}"), "6");
    EXPECT_EQ(Value(run.text, "portspace_rights{command=\"worker\",right=\"receive\"}"), "2");
    EXPECT_EQ(Value(run.text, "portspace_rights{command=\"worker\",right=\"send_once\"}"), "2");
    EXPECT_EQ(Value(run.text, "portspace_rights{command=\"worker\",right=\"dead_name\"}"), "2");
    // No name holds a port set: that 0 is what the kernel said.
    EXPECT_EQ(Value(run.text, "portspace_rights{command=\"worker\",right=\"port_set\"}"), "0");
    EXPECT_EQ(Value(run.text, "portspace_dead_names{command=\"worker\"}"), "2");
    EXPECT_EQ(Value(run.text, "portspace_dead_name_requests{command=\"worker\"}"), "2");
    EXPECT_EQ(Value(run.text, "portspace_names{command=\"worker\",kind=\"port\"}"), "4");
    // 0x30b is in no space the scan read: its kind is not known.
    EXPECT_EQ(Value(run.text, "portspace_names{command=\"worker\",kind=\"unknown\"}"), "2");
    EXPECT_EQ(Value(run.text,
                    "portspace_unknown_values{command=\"worker\",kind=\"unknown\",field=\"kind\"}"),
              "2");
    EXPECT_EQ(Value(run.text, "portspace_receive_queue_messages{command=\"worker\",kind=\"port\"}"),
              "8");
    EXPECT_EQ(Value(run.text, "portspace_report_processes"), "3");
    EXPECT_EQ(Value(run.text, "portspace_report_unreadable_processes"), "0");
    EXPECT_EQ(Value(run.text, "portspace_report_duration_seconds"), "0.250000");
    // The end marker with its newline is six characters long, and nothing may follow it.
    EXPECT_EQ(run.text.substr(run.text.size() - 6), "# EOF\n");
    EXPECT_TRUE(run.allReleased);
}

// More commands than the first allocation holds, in scrambled order: one
// group each, in byte order, and a command seen twice is one group of two.
TEST(Metrics, ManyCommandsComeOutSortedEachOnce) {
    Script script;
    script.ports = {MakePort(0x103, kSend)};
    std::vector<std::string> commands;
    for (int i = 0; i < 40; i++) {
        // 17 and 40 share no factor, so the products modulo 40 visit each number from 0 to 39
        // once: 0, 17, 34, 11 and so on.
        commands.push_back("c" + std::to_string((i * 17) % 40));
    }
    // A second c7 arrives after 39 other commands, so the existing group must be found again and
    // not added twice.
    commands.push_back("c7");
    std::vector<Target> targets;
    for (size_t i = 0; i < commands.size(); i++) {
        // The targets below keep pointers into these strings. That holds because commands no
        // longer grows once this loop starts; adding to it here could move the strings.
        AddProcess(&script, static_cast<pid_t>(100 + i), commands[i].c_str(), {{0x103, kSend, 1}});
        targets.push_back({static_cast<pid_t>(100 + i), commands[i].c_str()});
    }
    MetricsRun run = RunMetrics(script, targets);
    std::vector<std::string> seen;
    std::istringstream lines(run.text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("portspace_processes{command=\"", 0) == 0) {
            seen.push_back(line);
        }
    }
    // The repeated c7 at the end is dropped to get each name once. The order is by bytes, so c10
    // comes before c2.
    std::vector<std::string> sorted(commands.begin(), commands.end() - 1);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> want;
    for (const std::string &command : sorted) {
        want.push_back("portspace_processes{command=\"" + command + "\"} " +
                       (command == "c7" ? "2" : "1"));
    }
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(run.allReleased);
}

// Each row: what fails, the series that must not show a made-up value, and
// the unknown count that says why.
struct UnknownCase {
    const char *what;
    Port port;
    std::string absent;
    std::string unknown;
};

// The right is held, but its count cannot be read, so the receive series must be absent instead of
// 0.
Port FailingRefs() {
    Port port = MakePort(0x103, kReceive);
    port.refsResult[MACH_PORT_RIGHT_RECEIVE] = KERN_INVALID_NAME;
    return port;
}

// The count of 9 is there to be ignored: a sum that used the status in spite of the failed result
// would show it.
Port FailingStatus() {
    Port port = ReceiveWithCount(0x103, 9);
    port.statusResult = KERN_INVALID_RIGHT;
    return port;
}

// The one member is a trap of the same kind: with the failed result it must not be counted.
Port FailingMembers() {
    Port port = MakePort(0x103, kPortSet);
    port.members = {0x207};
    port.membersResult = KERN_INVALID_NAME;
    return port;
}

TEST(Metrics, CellTheKernelDidNotGiveIsLeftOutNotZero) {
    const UnknownCase cases[] = {
        {"refs", FailingRefs(), "portspace_rights{command=\"t\",right=\"receive\"}",
         "portspace_unknown_values{command=\"t\",kind=\"port\",field=\"refs\"}"},
        {"status", FailingStatus(), "portspace_receive_queue_messages{command=\"t\",kind=\"port\"}",
         "portspace_unknown_values{command=\"t\",kind=\"port\",field=\"queue\"}"},
        {"members", FailingMembers(), "portspace_port_set_members{command=\"t\"}",
         "portspace_unknown_values{command=\"t\",kind=\"port_set\",field=\"members\"}"},
    };
    for (const UnknownCase &c : cases) {
        SCOPED_TRACE(c.what);
        Script script;
        script.ports = {c.port};
        // The scan gets the same rights as the report, so the name has a known kind, port or
        // port_set, and the unknown value is filed under that kind.
        AddProcess(&script, 40, "t", {{0x103, c.port.type, 1}});
        MetricsRun run = RunMetrics(script, {{40, "t"}});
        // A series with no known cell at all disappears, yet the process below still counts as
        // reported, since only one query failed and not its listing.
        EXPECT_EQ(Value(run.text, c.absent), "absent") << run.text;
        EXPECT_EQ(Value(run.text, c.unknown), "1") << run.text;
        EXPECT_EQ(Value(run.text, "portspace_processes{command=\"t\"}"), "1");
        EXPECT_TRUE(run.allReleased);
    }
}

// The failing port carries 50 messages, so using its status would give 57. The sum stays 7, and
// the count of 1 tells a reader that it is only a lower part.
TEST(Metrics, SumOfKnownAndUnknownCellsIsTheKnownPartWithTheGapCounted) {
    Script script;
    Port failing = ReceiveWithCount(0x207, 50);
    failing.statusResult = KERN_INVALID_RIGHT;
    script.ports = {ReceiveWithCount(0x103, 7), failing};
    AddProcess(&script, 40, "t", {{0x103, kReceive, 1}, {0x207, kReceive, 2}});
    MetricsRun run = RunMetrics(script, {{40, "t"}});
    EXPECT_EQ(Value(run.text, "portspace_receive_queue_messages{command=\"t\",kind=\"port\"}"),
              "7");
    EXPECT_EQ(
        Value(run.text, "portspace_unknown_values{command=\"t\",kind=\"port\",field=\"queue\"}"),
        "1");
}

TEST(Metrics, RefusedProcessIsUnreadableAndProcessWithoutNamesHasNoSeries) {
    Script script;
    script.ports = {};
    Task refused;
    refused.pid = 70;
    refused.taskForPidResult = KERN_FAILURE;
    script.tasks = {refused};
    // Process 71 is in the table but has no task entry: it attaches, lists nothing and counts as
    // reported. Process 70 refuses and counts as unreadable. Neither has a name to count, so no
    // series with a command label may appear.
    script.processes = {testkernel::Process(70, "locked"), testkernel::Process(71, "kthread")};
    MetricsRun run = RunMetrics(script, {{70, "locked"}, {71, "kthread"}});
    EXPECT_EQ(run.results, (std::vector<kern_return_t>{KERN_FAILURE, KERN_SUCCESS}));
    EXPECT_EQ(run.attached, (std::vector<bool>{false, true}));
    EXPECT_EQ(Value(run.text, "portspace_report_unreadable_processes"), "1");
    EXPECT_EQ(Value(run.text, "portspace_report_processes"), "1");
    EXPECT_EQ(run.text.find("command="), std::string::npos) << run.text;
    EXPECT_TRUE(run.allReleased);
}

// -a over a table whose every process fails its listing after the attach
// (gone during the run): each is counted unreadable and the run succeeds;
// running out of memory fails it. The exposition is whole either way.
TEST(Metrics, EveryProcessRunCountsAFailedListingAndFailsOnlyWithoutMemory) {
    // The 6 is the value of KERN_RESOURCE_SHORTAGE itself, passed on as the exit status. The other
    // two results are failures of one process and leave the status at 0.
    const struct {
        kern_return_t namesResult;
        int status;
    } cases[] = {{KERN_FAILURE, 0}, {KERN_INVALID_TASK, 0}, {KERN_RESOURCE_SHORTAGE, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.namesResult);
        gProgramName = "portspace";
        Script script;
        script.namesResult = c.namesResult;
        // Two processes are needed to tell the cases apart: the run has to go on to the second
        // after an ordinary failure and stop before it when memory runs out.
        AddProcess(&script, 40, "gone", {});
        AddProcess(&script, 41, "gone", {});
        ScopedKernel kernel(script);
        int status = -1;
        Captured captured = CaptureOutput([&] { status = ReportMetrics(true, 0, nullptr, 0); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Value(captured.out, "portspace_report_processes"), "0");
        // Out of memory ends the run at the first process.
        EXPECT_EQ(Value(captured.out, "portspace_report_unreadable_processes"),
                  c.status == 0 ? "2" : "1");
        EXPECT_EQ(captured.out.substr(captured.out.size() - 6), "# EOF\n");
        EXPECT_TRUE(kernel.allReleased());
    }
}

TEST(Metrics, CommandNameIsAValidLabelValueWhateverItsBytes) {
    // Two steps are at work. A backslash, a control character, DEL or a byte outside valid UTF-8
    // first becomes a backslash, an x and two hex digits; the label syntax then doubles that
    // backslash. A newline so ends up as two backslashes and x0a. A quote only gets one backslash,
    // valid UTF-8 passes as it is, and no more than 16 bytes of the name are used.
    const struct {
        const char *command;
        const char *label;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\x5cslash"},
        {"new\nline", "new\\\\x0aline"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"bad\xff\xc3", "bad\\\\xff\\\\xc3"},
        {"del\x7f", "del\\\\x7f"},
        {"fifteen-chars-and-more", "fifteen-chars-an"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        Script script;
        script.ports = {MakePort(0x103, kSend)};
        AddProcess(&script, 40, c.command, {{0x103, kSend, 1}});
        MetricsRun run = RunMetrics(script, {{40, c.command}});
        EXPECT_EQ(Value(run.text, std::string("portspace_processes{command=\"") + c.label + "\"}"),
                  "1")
            << run.text;
    }
}

TEST(Metrics, IdentityGivesKindAndUnit) {
    // The leading words give the kind, and the version 6 forms share the kind of their protocol.
    // The state then picks the unit: a listening socket queues connections where a connected one
    // queues bytes, and a unix datagram socket gives the size of its next datagram. Two-word
    // identities such as port set must not be taken for their first word. Kinds without a queue of
    // countable things have kUnitNone.
    const struct {
        const char *identity;
        MetricsKind kind;
        MetricsUnit unit;
    } cases[] = {
        {"pipe:[123]", kKindPipe, kUnitNone},
        {"fifo /tmp/x", kKindFifo, kUnitNone},
        {"mqueue /q", kKindMqueue, kUnitMessages},
        {"unix stream connected local @a", kKindUnixStream, kUnitBytes},
        {"unix stream listening local /run/s", kKindUnixStream, kUnitConnections},
        {"unix seqpacket listening", kKindUnixSeqpacket, kUnitConnections},
        {"unix seqpacket connected", kKindUnixSeqpacket, kUnitBytes},
        {"unix dgram unconnected", kKindUnixDgram, kUnitNextDatagramBytes},
        {"tcp listening local 127.0.0.1:80", kKindTcp, kUnitConnections},
        {"tcp6 listening local [::1]:80", kKindTcp, kUnitConnections},
        {"tcp established local 127.0.0.1:1 remote 127.0.0.1:2", kKindTcp, kUnitBytes},
        {"tcp6 close-wait local [::1]:1 remote [::1]:2", kKindTcp, kUnitBytes},
        {"udp unconnected local 0.0.0.0:53", kKindUdp, kUnitBytes},
        {"udp6 connected local [::1]:1 remote [::1]:2", kKindUdp, kUnitBytes},
        {"udplite6 unconnected local [::1]:9", kKindUdplite, kUnitBytes},
        {"eventfd", kKindEventfd, kUnitEvents},
        {"timerfd", kKindTimerfd, kUnitExpirations},
        {"signalfd", kKindSignalfd, kUnitSignals},
        {"epoll", kKindEpoll, kUnitNone},
        {"inotify", kKindInotify, kUnitNone},
        {"fanotify", kKindFanotify, kUnitNone},
        {"pidfd", kKindPidfd, kUnitNone},
        {"terminal /dev/pts/3", kKindTerminal, kUnitNone},
        {"socket:[99]", kKindSocket, kUnitNone},
        {"port", kKindPort, kUnitMessages},
        {"port set", kKindPortSet, kUnitNone},
        {"dead name", kKindDeadName, kUnitNone},
        {"kernel task", kKindKernel, kUnitNone},
        // Whole words only.
        {"portal", kKindOther, kUnitNone},
        {"tcpx listening", kKindOther, kUnitNone},
        {"eventfds", kKindOther, kUnitNone},
        {"", kKindOther, kUnitNone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.identity);
        // The length is passed without the NUL, since the function takes the text as a pointer and
        // a byte count.
        MetricsClass found = ClassifyIdentity(c.identity, strlen(c.identity));
        EXPECT_EQ(found.kind, c.kind);
        EXPECT_EQ(found.unit, c.unit);
    }
    // Not NUL-terminated: only length bytes count.
    EXPECT_EQ(ClassifyIdentity("portal", 4).kind, kKindPort);
    // A null pointer is allowed together with length 0 and gives the same kind as an empty text.
    EXPECT_EQ(ClassifyIdentity(nullptr, 0).kind, kKindOther);
}

} // namespace
