// The terminal drivers' device numbers, from /proc/tty/drivers text.
#include "kernel/linux/proc/tty_drivers.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

namespace {

using linuxkernel::DeviceRange;

// As a kernel writes it: a single minor, a range, a driver without a name.
constexpr const char *kDrivers = "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
                                 "/dev/ptmx            /dev/ptmx       5       2 system\n"
                                 "serial               /dev/ttyS       4 64-95 serial\n"
                                 "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
                                 "unknown              /dev/tty        4 1-63 console\n";

struct DevicesCase {
    const char *what;
    std::string text;
    // In the order of the text's lines, since the test compares by index.
    std::vector<DeviceRange> ranges;
};

class TtyDrivers : public ::testing::TestWithParam<DevicesCase> {};

TEST_P(TtyDrivers, GiveTheirRanges) {
    std::vector<DeviceRange> ranges;
    linuxkernel::ParseTtyDrivers(GetParam().text, &ranges);
    // Must stop the test on a mismatch: the loop below indexes both lists with the same i.
    ASSERT_EQ(ranges.size(), GetParam().ranges.size());
    for (size_t i = 0; i < ranges.size(); i++) {
        EXPECT_EQ(ranges[i].major, GetParam().ranges[i].major) << i;
        EXPECT_EQ(ranges[i].firstMinor, GetParam().ranges[i].firstMinor) << i;
        EXPECT_EQ(ranges[i].lastMinor, GetParam().ranges[i].lastMinor) << i;
    }
}

// A single minor becomes a range of one, so "5 2" gives {5, 2, 2}. Among the bad lines, 9-2 runs
// backwards, 9- has no end, and 4294967296 is 2^32, one past a 32-bit unsigned. The good line at
// the end shows that a bad line is dropped by itself and parsing goes on.
INSTANTIATE_TEST_SUITE_P(
    Texts, TtyDrivers,
    ::testing::Values(
        DevicesCase{"kernel_text",
                    kDrivers,
                    {{5, 0, 0}, {5, 2, 2}, {4, 64, 95}, {136, 0, 1048575}, {4, 1, 63}}},
        DevicesCase{"last_line_without_newline", "a /dev/a 7 3-4 x", {{7, 3, 4}}},
        DevicesCase{"bad_lines_skipped",
                    "short /dev/x 4\n"
                    "words /dev/x four 1 x\n"
                    "signed /dev/x -4 1 x\n"
                    "suffix /dev/x 4x 1 x\n"
                    "reversed /dev/x 4 9-2 x\n"
                    "open /dev/x 4 9- x\n"
                    "huge /dev/x 4294967296 1 x\n"
                    "\n"
                    "good /dev/y 9 1 x\n",
                    {{9, 1, 1}}},
        DevicesCase{"tabs_and_blanks", "\t a \t /dev/a\t 11\t\t2-3 x\n", {{11, 2, 3}}}),
    [](const ::testing::TestParamInfo<DevicesCase> &info) { return info.param.what; });

// Major 4 has two separate ranges in the text, 64-95 and 1-63, so 4:63 is a terminal while 4:0 and
// 4:96 lie just outside. 5:1 falls between the single minors 0 and 2: the ranges of one major are
// not merged into a span.
TEST(TtyDevices, InRangeOnlyWithMajorAndMinorBothInside) {
    std::vector<DeviceRange> ranges;
    linuxkernel::ParseTtyDrivers(kDrivers, &ranges);
    struct Probe {
        unsigned major;
        unsigned minor;
        bool terminal;
    };
    for (Probe probe :
         {Probe{136, 0, true}, Probe{136, 1048575, true}, Probe{5, 2, true}, Probe{5, 0, true},
          Probe{5, 1, false}, Probe{4, 0, false}, Probe{4, 63, true}, Probe{4, 96, false},
          Probe{1, 3, false}, Probe{137, 0, false}}) {
        // makedev packs the pair into one device number, the form stat gives, so the lookup has to
        // split it again.
        EXPECT_EQ(linuxkernel::InDeviceRanges(ranges, makedev(probe.major, probe.minor)),
                  probe.terminal)
            << probe.major << ":" << probe.minor;
    }
    // With no ranges nothing is a terminal, not even a number that the table above contains.
    EXPECT_FALSE(linuxkernel::InDeviceRanges({}, makedev(136, 0)));
}

} // namespace
