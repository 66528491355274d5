/*
 * Feeds fdinfo texts of epoll instances to ParseEpollTargets and checks its return value and what
 * it appends. A table of EpollCase rows drives one parameterised test, which compares the
 * descriptor numbers and inodes; a separate test checks how the sdev field becomes a device
 * number. The texts are put together from the preamble and target lines built by small helpers, so
 * a row spells out just the field it is about. The two output vectors run in parallel: the file at
 * one position belongs to the target at the same position.
 */
#include "kernel/linux/kinds/epoll_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace {

using linuxkernel::FileId;
using linuxkernel::ParseEpollTargets;

// One text and what must come of it. A false wellFormed does not mean empty lists: targets on good
// lines are still expected, as in MalformedBetweenGoodLines, where 7 and 8 arrive around a bad
// line.
struct EpollCase {
    const char *name;
    std::string text;
    std::vector<uint32_t> targets;
    std::vector<uint64_t> inodes;
    bool wellFormed;
};

// What the kernel prints before the tfd lines of an epoll instance.
const std::string kPreamble = "pos:\t0\nflags:\t02000002\nmnt_id:\t17\nino:\t3084\n";

// The number comes with its own padding, so a case controls the spaces as well as the digits. The
// inode is hexadecimal text: the default 677 has to be read as 0x677, not as decimal 677.
std::string TargetLine(const char *number, const char *inode = "677") {
    return std::string("tfd: ") + number + " events:       1f data:                6  pos:0 " +
           "ino:" + inode + " sdev:f\n";
}

std::string ManyTargets() {
    std::string text = kPreamble;
    // The order is neither rising nor falling, so a parser that sorted its targets would fail. The
    // list also holds 0, the lowest descriptor, and the six-digit 100000.
    for (int fd : {13, 3, 12, 4, 11, 5, 10, 6, 9, 7, 8, 100000, 0}) {
        text += TargetLine(std::to_string(fd).c_str());
    }
    return text;
}

class EpollTargetsTest : public testing::TestWithParam<EpollCase> {};

TEST_P(EpollTargetsTest, AppendsTargetsInKernelOrder) {
    const EpollCase &c = GetParam();
    // A value already in the vector shows that the parser appends rather than replaces.
    std::vector<uint32_t> targets{77};
    // The file list is seeded like the target list, with inode 88 on device 0. Only inodes are
    // compared below, so a wrong device would pass unnoticed in this test.
    std::vector<FileId> files{{0, 88}};
    EXPECT_EQ(ParseEpollTargets(c.text, &targets, &files), c.wellFormed);
    std::vector<uint64_t> inodes;
    for (const FileId &file : files) {
        inodes.push_back(file.inode);
    }
    std::vector<uint32_t> expected{77};
    expected.insert(expected.end(), c.targets.begin(), c.targets.end());
    EXPECT_EQ(targets, expected);
    std::vector<uint64_t> expectedInodes{88};
    expectedInodes.insert(expectedInodes.end(), c.inodes.begin(), c.inodes.end());
    EXPECT_EQ(inodes, expectedInodes);
}

// The rows cover the edges of each number. 2147483648 is one more than the largest int and is
// refused although a uint32_t could hold it. Sixteen hex digits f are the largest 64-bit inode and
// pass; 1 followed by sixteen zeros is 2^64 and is refused. A tag that is not at the start of a
// line is ignored, not an error. The names become part of the test names, so they must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, EpollTargetsTest,
    testing::Values(
        EpollCase{"Real",
                  kPreamble + TargetLine("       5", "14ad92") + TargetLine("       4", "80f"),
                  {5, 4},
                  {0x14ad92, 0x80f},
                  true},
        EpollCase{"NoMembers", kPreamble, {}, {}, true}, EpollCase{"Empty", "", {}, {}, true},
        EpollCase{"ThirteenUnsorted",
                  ManyTargets(),
                  {13, 3, 12, 4, 11, 5, 10, 6, 9, 7, 8, 100000, 0},
                  std::vector<uint64_t>(13, 0x677),
                  true},
        // Kernels before 3.8 name no inode: the number alone, inode 0.
        EpollCase{"LastLineWithoutNewline", kPreamble + "tfd:        9 events: 1", {9}, {0}, true},
        EpollCase{"TabsAndNumberOnly", "tfd:\t42\n", {42}, {0}, true},
        EpollCase{"InodeOfSixteenDigits",
                  TargetLine("3", "ffffffffffffffff"),
                  {3},
                  {0xffffffffffffffffu},
                  true},
        EpollCase{"InodeWithoutNewline", "tfd: 3 events: 1f ino:a", {3}, {10}, true},
        EpollCase{"TagNotAtLineStart", kPreamble + " tfd: 3 events: 1\nxtfd: 4\n", {}, {}, true},
        EpollCase{"MissingNumber", kPreamble + "tfd:  events: 1f data: 6\n", {}, {}, false},
        EpollCase{"TagOnly", "tfd:", {}, {}, false},
        EpollCase{"Negative", TargetLine("      -1"), {}, {}, false},
        EpollCase{"TrailingGarbage", TargetLine("     12x"), {}, {}, false},
        EpollCase{"BeyondIntRange", TargetLine("2147483648"), {}, {}, false},
        EpollCase{"BeyondUint32", TargetLine("99999999999"), {}, {}, false},
        EpollCase{"InodeNotHex", TargetLine("3", "xyz"), {}, {}, false},
        EpollCase{"InodeEmpty", TargetLine("3", ""), {}, {}, false},
        EpollCase{"InodeTrailingGarbage", TargetLine("3", "12g"), {}, {}, false},
        EpollCase{"InodeBeyond64Bits", TargetLine("3", "10000000000000000"), {}, {}, false},
        EpollCase{"MalformedBetweenGoodLines",
                  TargetLine("7", "70") + TargetLine("seven") + TargetLine("8", "80"),
                  {7, 8},
                  {0x70, 0x80},
                  false}),
    [](const testing::TestParamInfo<EpollCase> &info) { return info.param.name; });

// The registered file's device is the superblock's, as the kernel encodes
// it (major << 20 | minor); stat encodes it otherwise.
TEST(EpollTargetsDevice, IsDecodedToStatsEncoding) {
    // Three lines, three devices: sdev f is 15, major 0 and minor 15; sdev 800001 is 8 << 20 | 1,
    // major 8 and minor 1; a line with an inode but no sdev gives device 0.
    std::vector<uint32_t> targets;
    std::vector<FileId> files;
    ASSERT_TRUE(ParseEpollTargets(kPreamble + TargetLine("5", "a") +
                                      "tfd: 6 events: 1f data: 6  pos:0 ino:b sdev:800001\n" +
                                      "tfd: 7 events: 1f data: 6  pos:0 ino:c\n",
                                  &targets, &files));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].device, makedev(0, 15));
    EXPECT_EQ(files[1].device, makedev(8, 1));
    EXPECT_EQ(files[1].inode, 0xbu);
    EXPECT_EQ(files[2].device, 0u);
    // A device that is not hexadecimal makes the text malformed, even though its number and inode
    // are good.
    EXPECT_FALSE(ParseEpollTargets("tfd: 8 events: 1f ino:d sdev:zz\n", &targets, &files));
}

} // namespace
