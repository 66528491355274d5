// /proc/PID/net/netlink and /proc/PID/net/packet: Rmem by Inode, the columns
// found by their header names.
#include "kernel/linux/proc/rmem_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using linuxkernel::ParseRmemTable;

// As this machine's kernel writes them, trailing blanks included.
const std::string kNetlink =
    "sk               Eth Pid        Groups   Rmem     Wmem     Dump  Locks    Drops    Inode\n"
    "000000007b7dcd36 0   32765      00000000 0        0        0     2        0        4298811 \n"
    "0000000091d4641e 2   2311       00000000 832      0        0     2        0        35036303 \n"
    "00000000401e403b 0   0          00000000 16640    0        0     2        0        0        "
    "\n";
// Rmem is the seventh column here and the fifth in the netlink table, so a fixed position would
// read the wrong number in one of them.
const std::string kPacket = "sk               RefCnt Type Proto  Iface R Rmem   User   Inode\n"
                            "00000000f7a8c9b9 3      2    88b5   1     1 832    0      35036306\n"
                            "000000003c384ad2 2      2    0000   0     0 0      0      35036307\n";

// One table text with the expected map from Inode to Rmem. In rows the inode comes first, whatever
// the column order of the text: "Inode Rmem sk" over "7 12 x" gives {7, 12}.
struct TableCase {
    const char *name;
    std::string text;
    std::map<uint64_t, uint32_t> rows;
    // The expected return value. It turns false on one bad row, while the good rows are still
    // expected in the map.
    bool wellFormed;
};

class RmemTableTest : public testing::TestWithParam<TableCase> {};

// Copying into an ordered map allows one comparison that catches missing, extra and wrong rows
// alike, and prints them in a steady order on failure.
TEST_P(RmemTableTest, Parses) {
    const TableCase &c = GetParam();
    std::unordered_map<uint64_t, uint32_t> byInode;
    EXPECT_EQ(ParseRmemTable(c.text, &byInode), c.wellFormed);
    std::map<uint64_t, uint32_t> rows(byInode.begin(), byInode.end());
    EXPECT_EQ(rows, c.rows);
}

// The netlink sample has a row with inode 0 and Rmem 16640, which must be dropped without an
// error. An empty text is well formed, but a first line that lacks one of the two column names is
// not. Rmem is plain decimal within 32 bits: 0x40, -1 and 4294967296, which is 2^32, each lose
// their row. In HexRmem and RowTooShort the row after the bad one is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, RmemTableTest,
    testing::Values(
        TableCase{"Netlink", kNetlink, {{4298811, 0}, {35036303, 832}}, true},
        TableCase{"Packet", kPacket, {{35036306, 832}, {35036307, 0}}, true},
        TableCase{"HeaderOnly", "sk RefCnt Type Proto Iface R Rmem User Inode\n", {}, true},
        TableCase{"Empty", "", {}, true},
        // Columns in another order are still found by name.
        TableCase{"ColumnsMoved", "Inode Rmem sk\n7 12 x\n", {{7, 12}}, true},
        TableCase{"NoRmemColumn", "sk RefCnt Inode\n1 2 3\n", {}, false},
        TableCase{"NoHeaderLine", "00000000f7a8c9b9 3 2 88b5 1 1 832 0 35036306\n", {}, false},
        TableCase{"HexRmem", "Rmem Inode\n0x40 5\n8 6\n", {{6, 8}}, false},
        TableCase{"RowTooShort", "sk Rmem Inode\nab 9\ncd 10 11\n", {{11, 10}}, false},
        TableCase{"RmemBeyond32Bits", "Rmem Inode\n4294967296 5\n", {}, false},
        TableCase{"NegativeRmem", "Rmem Inode\n-1 5\n", {}, false},
        TableCase{"NoTrailingNewline", "Rmem Inode\n3 4", {{4, 3}}, true}),
    [](const testing::TestParamInfo<TableCase> &info) { return info.param.name; });

// The machine's own tables parse whole.
TEST(RmemTableTest, ThisMachinesTables) {
    for (const char *path : {"/proc/self/net/netlink", "/proc/self/net/packet"}) {
        FILE *file = fopen(path, "r");
        if (file == nullptr) {
            continue; // a kernel without packet sockets has no table
        }
        std::string text;
        char buffer[4096];
        size_t got;
        // Reads in pieces until nothing more comes, as the size of a /proc file is not known
        // beforehand.
        while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        fclose(file);
        // A fresh map for each table. Only the return value is checked, since the rows depend on
        // what runs on the machine.
        std::unordered_map<uint64_t, uint32_t> byInode;
        EXPECT_TRUE(ParseRmemTable(text, &byInode)) << path;
    }
}

} // namespace
