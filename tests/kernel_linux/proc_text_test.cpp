// Reading /proc tables in pieces of whole lines.
#include "fake_proc.h"
#include "kernel/linux/proc/proc_text.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using linuxkerneltest::FakeProc;

namespace {

// Checks how ReadLinesAt hands a table file to a callback in pieces. A table is written into a
// fake tree and read back; the callback strips the header from the pieces that carry it and joins
// the rest, which must equal the rows as written. A second test looks inside each piece for cut
// lines. PieceCase sets the size and shape of the table for the first test.
struct PieceCase {
    const char *what;
    bool repeatHeader;
    size_t rows;
    size_t rowLength; // without its newline
    bool lastNewline;
};

class ReadLines : public ::testing::TestWithParam<PieceCase> {};

TEST_P(ReadLines, GivesWholeLinesEachAfterTheHeader) {
    const PieceCase &c = GetParam();
    std::string header = "  sl  local_address rem_address\n";
    std::string body;
    for (size_t row = 0; row < c.rows; row++) {
        std::string line = std::to_string(row) + ":";
        // Pads the row number with x up to rowLength. With 149 and the newline a row takes 150
        // bytes, so 20000 rows make a body of 3000000 bytes.
        line.resize(c.rowLength, 'x');
        body += line + "\n";
    }
    if (!c.lastNewline) {
        // Needs at least one row, since pop_back on an empty string is undefined; the case without
        // rows keeps lastNewline true.
        body.pop_back();
    }
    FakeProc tree;
    tree.WriteFile("table", header + body);
    int dirFd = tree.OpenDirectory("");

    std::string buffer;
    std::string joined;
    size_t pieces = 0;
    int err = linuxkernel::ReadLinesAt(
        dirFd, "table", c.repeatHeader, &buffer, [&](std::string_view piece) {
            pieces++;
            std::string_view rest = piece;
            // Without repeatHeader only the first piece starts with the header. It must come off
            // wherever it is expected, or joined would hold it and differ from body.
            if (c.repeatHeader || pieces == 1) {
                ASSERT_TRUE(piece.starts_with(header)) << "piece " << pieces;
                rest.remove_prefix(header.size());
            }
            joined += rest;
        });
    close(dirFd);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(joined, body);
    // A table larger than a piece comes in several; a header alone in none.
    EXPECT_GE(pieces, c.rows > 1000 ? 2u : (c.rows > 0 ? 1u : 0u));
    if (c.rows == 0) {
        EXPECT_EQ(pieces, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLines,
    ::testing::Values(PieceCase{"many_rows_with_header", true, 20000, 149, true},
                      PieceCase{"many_rows_no_header", false, 20000, 149, true},
                      PieceCase{"last_line_open", true, 5000, 100, false},
                      PieceCase{"row_longer_than_piece", true, 3, 200000, true},
                      PieceCase{"header_only", true, 0, 0, true}),
    [](const ::testing::TestParamInfo<PieceCase> &info) { return info.param.what; });

TEST(ReadLines, NoPieceCutsALine) {
    FakeProc tree;
    std::string text = "header\n";
    for (int row = 0; row < 30000; row++) {
        text += "row " + std::to_string(row) + " end\n";
    }
    tree.WriteFile("table", text);
    int dirFd = tree.OpenDirectory("");
    std::string buffer;
    size_t rows = 0;
    size_t pieces = 0;
    linuxkernel::ReadLinesAt(dirFd, "table", true, &buffer, [&](std::string_view piece) {
        pieces++;
        EXPECT_EQ(piece.back(), '\n');
        // Drops the repeated header line, which would fail the row pattern below.
        piece.remove_prefix(piece.find('\n') + 1);
        for (size_t at = 0; at < piece.size();) {
            size_t end = piece.find('\n', at);
            std::string_view line = piece.substr(at, end - at);
            EXPECT_TRUE(line.starts_with("row ") && line.ends_with(" end")) << line;
            rows++;
            at = end + 1;
        }
    });
    close(dirFd);
    EXPECT_EQ(rows, 30000u);
    EXPECT_GT(pieces, 1u); // the file is larger than one piece
}

} // namespace
