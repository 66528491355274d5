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

namespace {

constexpr mach_port_name_t kName = 0x307;
// A base row is 58 characters wide. The count of 1 ends in column 26 under Receive here and in
// column 44 under PortSet in the next string; it is what a Port holds when no count is set.
const std::string kBaseReceiveRow = "   0x307                 1                                ";
const std::string kBasePortSetRow = "   0x307                                   1              ";

Port ReceivePort(mach_port_status_t status) {
    Port port;
    port.name = kName;
    port.type = MACH_PORT_TYPE_RECEIVE;
    port.status = status;
    return port;
}

Port PortSet(std::vector<mach_port_name_t> members) {
    Port port;
    port.name = kName;
    port.type = MACH_PORT_TYPE_PORT_SET;
    port.members = std::move(members);
    return port;
}

struct WideReport {
    std::string out;
    kern_return_t result = KERN_SUCCESS;
    bool allReleased = false;
};

// Each caller gets the row without headings, and standard error is checked here for all of them.
// That check has to be an EXPECT: an ASSERT returns without a value and does not compile in a
// function that has a result.
WideReport RunWide(Port port) {
    gProgramName = "portspace";
    Script script;
    script.ports = {std::move(port)};
    ScopedKernel kernel(script);
    WideReport report;
    Captured captured = CaptureOutput([&] { report.result = PrintProcessPortSpace(1, true); });
    EXPECT_EQ(captured.err, "");
    // Drop the two heading lines; what is left is the row and its newline.
    size_t first = captured.out.find('\n');
    // With fewer than two newlines second is npos, and second + 1 wraps to 0. The whole output is
    // then kept and the caller's comparison fails with the text in view.
    size_t second = captured.out.find('\n', first + 1);
    report.out = captured.out.substr(second + 1);
    report.allReleased = kernel.allReleased();
    return report;
}

mach_port_status_t Status(boolean_t nsrequest, boolean_t pdrequest, boolean_t srights) {
    // The braces set every field to zero, so counters that a test does not set print as 0.
    mach_port_status_t status{};
    status.mps_nsrequest = nsrequest;
    status.mps_pdrequest = pdrequest;
    status.mps_srights = srights;
    return status;
}

// status with a number of its own in each counter, 1 to 6 in the order of
// the heading (seqno, mscount, qlimit, msgcount, sorights, pset), so that a
// cell under the wrong heading shows.
mach_port_status_t Numbered(mach_port_status_t status) {
    status.mps_seqno = 1;
    status.mps_mscount = 2;
    status.mps_qlimit = 3;
    status.mps_msgcount = 4;
    status.mps_sorights = 5;
    status.mps_pset = 6;
    return status;
}

// flags is the flag cell with its closing blank, four characters in all.
struct FlagCase {
    mach_port_status_t status;
    const char *flags;
};

class ReceiveFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(ReceiveFlags, SpellTheRequestsAndSendRights) {
    WideReport report = RunWide(ReceivePort(GetParam().status));
    // Behind the flag cell come six counters, right-aligned in 8 columns with one blank between
    // them.
    EXPECT_EQ(report.out, kBaseReceiveRow + GetParam().flags +
                              "       0        0        0        0        0        0\n");
}

// The letters stand in a fixed order: N for nsrequest, P for pdrequest, S for srights, with "-"
// for a zero. Status(2, -1, 7) shows that any nonzero value sets its letter, not just 1.
INSTANTIATE_TEST_SUITE_P(
    Combinations, ReceiveFlags,
    testing::Values(FlagCase{Status(0, 0, 0), "--- "}, FlagCase{Status(1, 1, 1), "NPS "},
                    FlagCase{Status(0, 0, 1), "--S "}, FlagCase{Status(1, 0, 0), "N-- "},
                    FlagCase{Status(0, 1, 0), "-P- "}, FlagCase{Status(2, -1, 7), "NPS "}));

TEST(ReceiveStatus, CountersStandUnderTheirHeadingWords) {
    WideReport report = RunWide(ReceivePort(Numbered(mach_port_status_t{})));
    std::string expected =
        kBaseReceiveRow + "---        1        2        3        4        5        6\n";
    EXPECT_EQ(report.out, expected);
    // 58 for the base row, 4 for the flag cell, 6 * 8 digits and 5 blanks between them make 115;
    // the 1 is the newline.
    EXPECT_EQ(report.out.size(), 115u + 1);
    EXPECT_EQ(report.result, KERN_SUCCESS);
}

TEST(ReceiveStatus, WideCountersAreWrittenInFull) {
    mach_port_status_t status{};
    status.mps_seqno = 123456789;
    // Printed unsigned, unlike the reference counts of the base row, where the same value appears
    // as -1.
    status.mps_msgcount = 4294967295u;
    WideReport report = RunWide(ReceivePort(status));
    EXPECT_EQ(report.out,
              kBaseReceiveRow + "--- 123456789        0        0 4294967295        0        0\n");
}

TEST(ReceiveStatus, CountersAtTheWidthOfTheirCells) {
    mach_port_status_t status{};
    // Eight digits fill the cell exactly. The nine digits of mscount take one column more and push
    // the cells behind them one to the right, without being cut.
    status.mps_seqno = 99999999;
    status.mps_mscount = 100000000;
    status.mps_pset = 10;
    WideReport report = RunWide(ReceivePort(status));
    EXPECT_EQ(report.out,
              kBaseReceiveRow + "--- 99999999 100000000        0        0        0       10\n");
}

TEST(ReceiveStatus, NonZeroFlagsWordDoesNotChangeTheRow) {
    mach_port_status_t status = Status(0, 0, 1);
    status.mps_msgcount = 3;
    std::string plain = RunWide(ReceivePort(status)).out;
    // The row is printed once with the word at zero and once with every bit set, and the two must
    // be equal.
    status.mps_flags = 0xffffffffu;
    EXPECT_EQ(RunWide(ReceivePort(status)).out, plain);
}

TEST(ReceiveStatus, FailedQueryShowsPlaceholdersAndKeepsTheResult) {
    Port port = ReceivePort({});
    port.statusResult = KERN_INVALID_RIGHT;
    WideReport report = RunWide(port);
    EXPECT_EQ(report.out,
              kBaseReceiveRow + "???      ???      ???      ???      ???      ???      ???\n");
    EXPECT_EQ(report.out.size(), 115u + 1);
    EXPECT_EQ(report.result, KERN_SUCCESS);
    EXPECT_TRUE(report.allReleased);
}

// unknown is a set of PORT_STATUS_UNKNOWN bits, which can be joined with |, as the "queue" case
// does for qlimit and msgcount.
struct UnknownCase {
    const char *what;
    natural_t unknown;
    const char *cells; // behind the flag cell
};

class UnknownCells : public testing::TestWithParam<UnknownCase> {};

// Each field the kernel gave no number for is "???" in its own cell, under
// its heading word; the others keep their numbers.
TEST_P(UnknownCells, StandAloneInTheirColumns) {
    // The S flag is set so that the test also sees the flag cell survive: it reads "--S" even when
    // all six counters are unknown.
    Port port = ReceivePort(Numbered(Status(0, 0, 1)));
    port.unknownFields = GetParam().unknown;
    WideReport report = RunWide(port);
    EXPECT_EQ(report.out, kBaseReceiveRow + "--S " + GetParam().cells + "\n");
    EXPECT_EQ(report.out.size(), 115u + 1);
    EXPECT_EQ(report.result, KERN_SUCCESS);
    EXPECT_TRUE(report.allReleased);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UnknownCells,
    testing::Values(UnknownCase{"none", 0, "       1        2        3        4        5        6"},
                    UnknownCase{"seqno", PORT_STATUS_UNKNOWN_SEQNO,
                                "     ???        2        3        4        5        6"},
                    UnknownCase{"mscount", PORT_STATUS_UNKNOWN_MSCOUNT,
                                "       1      ???        3        4        5        6"},
                    UnknownCase{"qlimit", PORT_STATUS_UNKNOWN_QLIMIT,
                                "       1        2      ???        4        5        6"},
                    UnknownCase{"msgcount", PORT_STATUS_UNKNOWN_MSGCOUNT,
                                "       1        2        3      ???        5        6"},
                    UnknownCase{"sorights", PORT_STATUS_UNKNOWN_SORIGHTS,
                                "       1        2        3        4      ???        6"},
                    UnknownCase{"pset", PORT_STATUS_UNKNOWN_PSET,
                                "       1        2        3        4        5      ???"},
                    UnknownCase{"queue", PORT_STATUS_UNKNOWN_QLIMIT | PORT_STATUS_UNKNOWN_MSGCOUNT,
                                "       1        2      ???      ???        5        6"},
                    UnknownCase{"all", 0x3f,
                                "     ???      ???      ???      ???      ???      ???"}),
    [](const testing::TestParamInfo<UnknownCase> &info) { return info.param.what; });

// A number wider than its cell moves the rest right; an unknown cell behind
// it keeps its own width.
TEST(UnknownCells, FollowAWideNumber) {
    mach_port_status_t status{};
    status.mps_qlimit = 4294967295u;
    Port port = ReceivePort(status);
    port.unknownFields = PORT_STATUS_UNKNOWN_MSGCOUNT;
    EXPECT_EQ(RunWide(port).out,
              kBaseReceiveRow + "---        0        0 4294967295      ???        0        0\n");
}

// When the question itself fails, no cell of the status can be vouched for.
TEST(UnknownCells, FailedQuestionShowsTheFailedStatus) {
    mach_port_status_t status{};
    // The status itself was delivered, with a count of 7. The 7 must not be printed once the
    // question about unknown fields has failed.
    status.mps_msgcount = 7;
    Port port = ReceivePort(status);
    port.unknownResult = KERN_INVALID_NAME;
    WideReport report = RunWide(port);
    EXPECT_EQ(report.out,
              kBaseReceiveRow + "???      ???      ???      ???      ???      ???      ???\n");
    EXPECT_EQ(report.result, KERN_SUCCESS);
    EXPECT_TRUE(report.allReleased);
}

TEST(ReceiveStatusDeathTest, ShortReplyIsAnAssertion) {
    Port port = ReceivePort({});
    // The status call reports success but a count that is not MACH_PORT_RECEIVE_STATUS_COUNT,
    // which the assertion does not accept. In the pattern below the parentheses and bars are
    // escaped, as they would otherwise group and separate alternatives.
    port.statusCountOut = 9;
    Script script;
    script.ports = {port};
    EXPECT_EXIT(
        {
            ScopedKernel kernel(script);
            PrintProcessPortSpace(1, true);
        },
        testing::KilledBySignal(SIGABRT),
        "receive_status.cpp:[0-9]+: failed assertion `\\(err != KERN_SUCCESS\\) \\|\\| "
        "\\(statusCount == MACH_PORT_RECEIVE_STATUS_COUNT\\)'\n");
}

TEST(WideRow, NeitherReceiveNorPortSetIsTheBaseRowAlone) {
    Port port;
    port.name = kName;
    port.type = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_DNREQUEST;
    // The line stops right after the DNR cell: no empty flag cell and no padding up to the
    // counters.
    EXPECT_EQ(RunWide(port).out, "   0x307        1                                     yes \n");
}

TEST(WideRow, PortSetBitWinsOverReceiveBit) {
    Port port = PortSet({0x10});
    port.type |= MACH_PORT_TYPE_RECEIVE;
    WideReport report = RunWide(port);
    // The base row shows a count for both rights, but behind it stands the member 0x10 and no
    // receive status. The 18 blanks after the second 1 are the 14 left of the base row and 4 in
    // place of the flags.
    EXPECT_EQ(report.out, "   0x307                 1                 1                  "
                          "    0x10 \n");
}

// 58 columns of base row and 4 of flag cell, so that further members line up under the first ones.
const std::string kContinuation = "\n" + std::string(62, ' ');

struct MembersCase {
    std::vector<mach_port_name_t> members;
    std::string listing; // what follows the base row, newline excluded
};

// Names(0xa, 3) is 0xa, 0xb, 0xc.
std::vector<mach_port_name_t> Names(mach_port_name_t first, size_t count) {
    std::vector<mach_port_name_t> names;
    for (size_t index = 0; index < count; index++) {
        names.push_back(first + static_cast<mach_port_name_t>(index));
    }
    return names;
}

class MemberList : public testing::TestWithParam<MembersCase> {};

TEST_P(MemberList, FillsSixColumnsALine) {
    WideReport report = RunWide(PortSet(GetParam().members));
    EXPECT_EQ(report.out, kBasePortSetRow + GetParam().listing + "\n");
    EXPECT_EQ(report.result, KERN_SUCCESS);
    EXPECT_TRUE(report.allReleased);
}

const std::string kSix = "     0xa      0xb      0xc      0xd      0xe      0xf ";
const std::string kSixMore = "    0x10     0x11     0x12     0x13     0x14     0x15 ";

// A new line starts when there is a member to put on it: 6 and 12 members end without an empty
// continuation, 7 and 13 begin one. An empty set leaves just the four blanks of the flag cell.
// Name 0 prints as "0" without "0x". Names wider than their cell stretch the line but still count
// as one cell each, so in the last case the seventh member, 0x9, wraps as usual.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MemberList,
    testing::Values(MembersCase{{}, "    "}, MembersCase{Names(0xa, 6), "    " + kSix},
                    MembersCase{Names(0xa, 7), "    " + kSix + kContinuation + "    0x10 "},
                    MembersCase{Names(0xa, 12), "    " + kSix + kContinuation + kSixMore},
                    MembersCase{Names(0xa, 13), "    " + kSix + kContinuation + kSixMore +
                                                    kContinuation + "    0x16 "},
                    MembersCase{{0, 0xffffffff}, "           0 0xffffffff "},
                    MembersCase{{0x1234567, 0xfedcba98, 0x5, 0x6, 0x7, 0x8, 0x9},
                                "    0x1234567 0xfedcba98      0x5      0x6      0x7      0x8 " +
                                    kContinuation + "     0x9 "}));

TEST(MemberList, EveryMemberLineEndsInColumn116) {
    WideReport report = RunWide(PortSet(Names(0xa, 12)));
    size_t lineEnd = report.out.find('\n');
    // find counts from 0, so the position of the newline is the length of the line: 62 + 6 * 9 =
    // 116, with the blank after the last member included.
    EXPECT_EQ(lineEnd, 116u);
    EXPECT_EQ(report.out.find('\n', lineEnd + 1) - (lineEnd + 1), 116u);
}

TEST(MemberList, FailedQueryShowsPlaceholderAndKeepsTheResult) {
    Port port = PortSet({1, 2});
    port.membersResult = KERN_INVALID_NAME;
    WideReport report = RunWide(port);
    // One placeholder in the flag cell stands for the whole list, where a failed receive status
    // fills seven cells. The scripted members 1 and 2 do not appear.
    EXPECT_EQ(report.out, kBasePortSetRow + "??? \n");
    EXPECT_EQ(report.result, KERN_SUCCESS);
    EXPECT_TRUE(report.allReleased);
}

} // namespace
