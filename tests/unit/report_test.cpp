/*
 * Runs the port table of one process against a scripted kernel and compares the text, the status
 * and the kernel calls with literal expectations. A Script says which ports the process has and
 * which calls fail; RunReport installs it, captures PrintProcessPortSpace and returns a Report
 * that outlives the kernel. The parameterized cases check one row at a time, the other tests check
 * headings, row order, call order and failures. Columns matter throughout: a cell that moves by
 * one blank fails the comparison.
 */
#include "capture.h"
#include "case_name.h"
#include "report/report.h"
#include "scripted_ports.h"
#include "support/program_name.h"
#include "test_kernel.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using testkernel::Port;
using testkernel::ScopedKernel;
using testkernel::Script;

namespace {

const std::string kBaseTitle = "    Name     Send  Receive SendOnce  PortSet DeadName DNR";
const std::string kBaseRule = "    ----     ----  ------- --------  ------- -------- ---";
const std::string kWideTitle = " flg    seqno  mscount   qlimit msgcount sorights     pset";
const std::string kWideRule = " ---    -----  -------   ------ -------- --------     ----";
// Built when the program starts, in the order of definition, so the four strings it and
// kWideHeading join must stay above them.
const std::string kPlainHeading = kBaseTitle + "\n" + kBaseRule + "\n";
const std::string kWideHeading = kBaseTitle + kWideTitle + "\n" + kBaseRule + kWideRule + "\n";

struct Report {
    Captured output;
    kern_return_t result = KERN_SUCCESS;
    bool allReleased = false;
    std::vector<std::string> calls;
};

// The kernel must be in place before the report runs and must still exist when allReleased() and
// the ledger are read. The calls go into the Report's own vector, so a test can look at them after
// the kernel is gone.
Report RunReport(Script script, bool verbose, pid_t pid = 42) {
    gProgramName = "portspace";
    ScopedKernel kernel(std::move(script));
    Report report;
    report.output = CaptureOutput([&] { report.result = PrintProcessPortSpace(pid, verbose); });
    report.allReleased = kernel.allReleased();
    report.calls = kernel.ledger().calls;
    return report;
}

// rfind with position 0 can match at the start alone, which makes this a test for a prefix. A
// prefix that ends in a number also counts longer numbers: "vm_deallocate 8" would match
// "vm_deallocate 80".
int CountCalls(const std::vector<std::string> &calls, const std::string &prefix) {
    int count = 0;
    for (const std::string &call : calls) {
        count += call.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

struct RowCase {
    const char *what;
    Port port;
    const char *row; // without the newline
};

// The place in the list is the number of the right: 0 send, 1 receive, 2 send-once, 3 port set, 4
// dead name. {2, 1} gives two send references and one receive reference; rights beyond the end of
// the list keep the count that Port starts with.
Port WithRefs(Port port, std::vector<mach_port_urefs_t> refs) {
    for (size_t right = 0; right < refs.size(); right++) {
        port.refs[right] = refs[right];
    }
    return port;
}

// The count stays in port.refs, but the lookup of this one right answers with result instead.
Port WithFailedRight(Port port, mach_port_right_t right, kern_return_t result) {
    port.refsResult[right] = result;
    return port;
}

class BaseRow : public testing::TestWithParam<RowCase> {};

TEST_P(BaseRow, IsWrittenCellByCell) {
    const RowCase &row = GetParam();
    Script script;
    script.ports = {row.port};
    Report report = RunReport(script, false);
    // The whole output is compared, so an extra line or a missing trailing blank fails as well as
    // a wrong number.
    EXPECT_EQ(report.output.out, kPlainHeading + row.row + "\n");
    EXPECT_EQ(report.output.err, "");
    EXPECT_EQ(report.result, KERN_SUCCESS);
    EXPECT_TRUE(report.allReleased);
}

// A row is the name in 8 columns and a blank, five cells of 8 and a blank, then "yes " or four
// blanks: 9 + 45 + 4 = 58 characters. For 0x103 with {2, 1} the 2 ends in column 17 and the 1 in
// column 26. The type in "no right bits" sets every bit but 16 to 20, which are the five rights,
// and 31, which is the request for a dead-name notification, so its row has a name and nothing
// else.
INSTANTIATE_TEST_SUITE_P(
    Cells, BaseRow,
    testing::Values(
        RowCase{"send and receive", WithRefs(MakePort(0x103, kSend | kReceive), {2, 1}),
                "   0x103        2        1                                "},
        RowCase{"every right and DNR",
                WithRefs(MakePort(0xa, kSend | kReceive | kSendOnce | kPortSet | kDeadName | kDnr),
                         {1, 2, 3, 4, 5}),
                "     0xa        1        2        3        4        5 yes "},
        RowCase{"DNR alone", MakePort(0xb, kDnr),
                "     0xb                                              yes "},
        RowCase{"no right bits, other bits ignored", MakePort(0x10, 0x0000ffffu | 0x7fe00000u),
                "    0x10                                                  "},
        RowCase{"name zero", MakePort(0, kSend),
                "       0        1                                         "},
        RowCase{"six hex digits and the widest counts that fit",
                WithRefs(MakePort(0xffffff, kSend | kReceive), {99999999, 100000000}),
                "0xffffff 99999999 100000000                                "},
        RowCase{"seven hex digits", MakePort(0x1234567, kPortSet),
                "0x1234567                                   1              "},
        RowCase{"eight hex digits", MakePort(0xfedcba98, kDeadName),
                "0xfedcba98                                            1     "},
        RowCase{"count wider than its cell", WithRefs(MakePort(0x1, kSend), {1234567890}),
                "     0x1 1234567890                                         "},
        // "%8d" of the count as an int, as the system's printf writes it.
        RowCase{"count above INT_MAX",
                WithRefs(MakePort(0x2, kSend | kReceive), {4294967295u, 2147483648u}),
                "     0x2       -1 -2147483648                                "},
        RowCase{"largest name and count", WithRefs(MakePort(0xffffffff, kSend), {2147483647}),
                "0xffffffff 2147483647                                         "},
        RowCase{
            "failed lookup shows only in its cell",
            WithFailedRight(WithRefs(MakePort(0x20, kSend | kReceive | kDeadName), {7, 1, 0, 0, 9}),
                            MACH_PORT_RIGHT_RECEIVE, KERN_INVALID_NAME),
            "    0x20        7      ???                          9     "}),
    CaseName<RowCase>);

TEST(PortSpaceTable, AsksOnlyForTheRightsThatTheTypeHasInAscendingOrder) {
    Script script;
    script.ports = {MakePort(5, kSend | kPortSet | kDnr), MakePort(6, 0)};
    Report report = RunReport(script, false);
    // Port 5 is asked for right 0 (send) and right 3 (port set); its DNR bit needs no lookup, and
    // port 6 has no right to ask for. Both arrays hold two entries of 4 bytes, hence two releases
    // of 8 bytes, and the port is given back after them. Comparing the whole list also catches an
    // extra call.
    std::vector<std::string> expected = {
        "task_for_pid 42", "mach_port_names", "mach_port_get_refs 5 0",   "mach_port_get_refs 5 3",
        "vm_deallocate 8", "vm_deallocate 8", "mach_port_deallocate 2311"};
    EXPECT_EQ(report.calls, expected);
}

TEST(PortSpaceTable, EmptyNameSpaceHasBothHeadingsAndNoLookup) {
    for (bool verbose : {false, true}) {
        Report report = RunReport(Script{}, verbose);
        EXPECT_EQ(report.output.out, verbose ? kWideHeading : kPlainHeading);
        EXPECT_EQ(report.result, KERN_SUCCESS);
        EXPECT_EQ(CountCalls(report.calls, "mach_port_get_refs"), 0);
        EXPECT_TRUE(report.allReleased);
    }
}

// The columns at which each blank-separated word of line ends (1-based).
std::vector<size_t> WordEnds(const std::string &line) {
    std::vector<size_t> ends;
    for (size_t at = 0; at < line.size(); at++) {
        // The end of the line is tested first, so line[at + 1] is not read behind the last
        // character. "ab  c" gives {2, 5}.
        if (line[at] != ' ' && (at + 1 == line.size() || line[at + 1] == ' ')) {
            ends.push_back(at + 1);
        }
    }
    return ends;
}

// The first two lines the report writes, without their newlines.
std::vector<std::string> HeadingLines(bool verbose) {
    std::string out = RunReport(Script{}, verbose).output.out;
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size() && lines.size() < 2;) {
        size_t newline = out.find('\n', at);
        // Text without a closing newline is not a line here; the caller then finds fewer than two
        // and stops.
        if (newline == std::string::npos) {
            break;
        }
        lines.push_back(out.substr(at, newline - at));
        at = newline + 1;
    }
    return lines;
}

TEST(PortSpaceTable, HeadingLinesAre57And115Characters) {
    std::vector<std::string> plain = HeadingLines(false);
    std::vector<std::string> wide = HeadingLines(true);
    // ASSERT rather than EXPECT, because the loop below indexes both lines.
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(wide.size(), 2u);
    for (int line = 0; line < 2; line++) {
        EXPECT_EQ(plain[line].size(), 57u) << line;
        EXPECT_EQ(wide[line].size(), 115u) << line;
        // The wide heading is written behind the base one.
        EXPECT_EQ(wide[line].substr(0, 57), plain[line]) << line;
    }
    // Every title word ends where its rule does; the six counters end in
    // the last columns of their cells, 70 to 115.
    EXPECT_EQ(WordEnds(wide[0]), WordEnds(wide[1]));
    std::vector<size_t> ends = WordEnds(wide[0]);
    // Seven words of the base heading, flg, and six counters. The check must stop the test, as
    // ends.end() - 6 needs at least six entries. The first counter ends at 57 + 13 = 70, the width
    // of the base heading plus that of " flg    seqno".
    ASSERT_EQ(ends.size(), 14u);
    EXPECT_EQ(std::vector<size_t>(ends.end() - 6, ends.end()),
              (std::vector<size_t>{70, 79, 88, 97, 106, 115}));
}

TEST(PortSpaceTable, RowsKeepTheOrderOfTheList) {
    Script script;
    // 9, 3, 7 is sorted in neither direction, so a table that sorted its rows would fail.
    script.ports = {MakePort(9, kSend), MakePort(3, kSend), MakePort(7, kSend)};
    Report report = RunReport(script, false);
    EXPECT_EQ(report.output.out,
              kPlainHeading + "     0x9        1                                         \n"
                              "     0x3        1                                         \n"
                              "     0x7        1                                         \n");
}

TEST(PortSpaceTable, FailedLookupInTheLastCellDoesNotFailTheReport) {
    Script script;
    // The failing lookup is the last one of the run. A report that returned the status of its
    // latest kernel call would give KERN_INVALID_NAME here.
    script.ports = {
        MakePort(1, kSend),
        WithFailedRight(MakePort(2, kReceive), MACH_PORT_RIGHT_RECEIVE, KERN_INVALID_NAME)};
    Report report = RunReport(script, false);
    EXPECT_EQ(report.result, KERN_SUCCESS);
    EXPECT_NE(report.output.out.find("     0x2               ???"), std::string::npos);
}

TEST(PortSpaceTable, RefusedAttachWritesTheAttachMessageAndNothingElse) {
    Script script;
    script.taskForPidResult = KERN_FAILURE;
    Report report = RunReport(script, true, -5);
    EXPECT_EQ(report.output.out, "");
    // 0x000005 is KERN_FAILURE in six hex digits; the negative pid shows that it is printed
    // signed.
    EXPECT_EQ(report.output.err, "portspace: Could not attach to process -5 (0x000005).\n");
    EXPECT_EQ(report.result, KERN_FAILURE);
    // Nothing was obtained, so there is no call to release anything either.
    EXPECT_EQ(report.calls, std::vector<std::string>{"task_for_pid -5"});
    EXPECT_TRUE(report.allReleased);
}

TEST(PortSpaceTable, FailedListReleasesTheTaskAndReturnsItsStatus) {
    Script script;
    script.namesResult = KERN_INVALID_TASK;
    // The port is there to show that a failed listing writes no row and no heading. The failure
    // reaches the caller as the status alone, unchanged and without a message.
    script.ports = {MakePort(1, kSend)};
    Report report = RunReport(script, false);
    EXPECT_EQ(report.output.out, "");
    EXPECT_EQ(report.output.err, "");
    EXPECT_EQ(report.result, KERN_INVALID_TASK);
    EXPECT_TRUE(report.allReleased);
}

TEST(PortSpaceTable, CountMismatchWritesNoHeadingAndReleasesEachArrayWithItsOwnCount) {
    Script script;
    script.ports = {MakePort(1, kSend), MakePort(2, kSend)};
    // Two names but three types: the arrays are 2 * 4 = 8 and 3 * 4 = 12 bytes long. Releasing
    // both with one shared count would give two equal sizes, which the two vm_deallocate checks
    // below would catch.
    script.typesCountDelta = 1;
    Report report = RunReport(script, true);
    EXPECT_EQ(report.output.out, "");
    EXPECT_EQ(report.output.err, "portspace: Count mismatch (2/3)\n");
    EXPECT_EQ(report.result, KERN_FAILURE);
    EXPECT_EQ(CountCalls(report.calls, "mach_port_get_refs"), 0);
    EXPECT_EQ(CountCalls(report.calls, "vm_deallocate 8"), 1);
    EXPECT_EQ(CountCalls(report.calls, "vm_deallocate 12"), 1);
    EXPECT_TRUE(report.allReleased);
}

TEST(PortSpaceTableDeathTest, FailedReleaseIsAnAssertion) {
    Script script;
    script.releaseResult = KERN_INVALID_ADDRESS;
    // The statement runs in a child process, so the kernel is set up inside it and the abort
    // leaves the other tests alone. The last argument is a regular expression matched against the
    // child's standard error.
    EXPECT_EXIT(
        {
            ScopedKernel kernel(script);
            PrintProcessPortSpace(1, false);
        },
        testing::KilledBySignal(SIGABRT),
        "report/port_list.cpp:[0-9]+: failed assertion `junk == KERN_SUCCESS'\n");
}

} // namespace
