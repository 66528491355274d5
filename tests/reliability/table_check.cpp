// table_check: checks that lines FIRST.. of a file are a well-formed table
// as the Linux layer can fill it: the two heading lines, then rows of a
// 9-character name cell (names ascending), five 9-character cells (1, "???"
// or blank, never a send-once count, a dead name only beside a receive right
// and without a send right, at least one right), the
// blank DNR cell and, in wide output, the receive-status columns behind a
// receive right or the member list (six to a line, further lines indented
// by 62) behind a port set, and nothing behind any other row.
//
//   table_check FILE FIRST WIDE
//
// Prints the number of "???" cells and exits 0, or names the first fault on
// standard error and exits 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

const std::string kTitle = "    Name     Send  Receive SendOnce  PortSet DeadName DNR";
const std::string kUnder = "    ----     ----  ------- --------  ------- -------- ---";
const std::string kWideTitle = " flg    seqno  mscount   qlimit msgcount sorights     pset";
const std::string kWideUnder = " ---    -----  -------   ------ -------- --------     ----";
const std::string kBlankCell(9, ' ');

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A 9-character cell holding a name as "%#8x " writes it; *value gets it.
bool NameCell(std::string_view cell, unsigned long *value) {
    if (cell.size() != 9 || cell.back() != ' ') {
        return false;
    }
    std::string_view text = cell.substr(0, 8);
    text.remove_prefix(text.find_first_not_of(' ') == std::string_view::npos
                           ? text.size()
                           : text.find_first_not_of(' '));
    if (text == "0") {
        *value = 0;
        return true;
    }
    if (text.size() < 3 || !text.starts_with("0x") || text[2] == '0') {
        return false;
    }
    for (char c : text.substr(2)) {
        if (!IsHexDigit(c)) {
            return false;
        }
    }
    *value = std::stoul(std::string(text.substr(2)), nullptr, 16);
    return true;
}

// Right-aligned digits filling exactly width characters.
bool Counter(std::string_view field) {
    size_t digits = field.find_first_not_of(' ');
    if (digits == std::string_view::npos) {
        return false;
    }
    for (char c : field.substr(digits)) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool ReceiveColumns(std::string_view rest) {
    static const std::string kFailed = [] {
        char text[64];
        snprintf(text, sizeof text, "??? %8s %8s %8s %8s %8s %8s", "???", "???", "???", "???",
                 "???", "???");
        return std::string(text);
    }();
    if (rest == kFailed) {
        return true;
    }
    // Linux never registers no-senders or port-destroyed requests: N and P stay off.
    if (rest.size() != 57 || !rest.starts_with("--") || (rest[2] != '-' && rest[2] != 'S') ||
        rest[3] != ' ') {
        return false;
    }
    for (size_t k = 0; k < 6; k++) {
        std::string_view cell = rest.substr(4 + 9 * k, 8);
        // qlimit and msgcount alone may lack a number (a pipe's queue).
        bool unknown = (k == 2 || k == 3) && cell == "     ???";
        if ((!unknown && !Counter(cell)) || (k < 5 && rest[12 + 9 * k] != ' ')) {
            return false;
        }
    }
    return true;
}

// One to six member cells; *full tells whether the line holds six.
bool MemberCells(std::string_view cells, bool *full) {
    if (cells.size() % 9 != 0 || cells.size() > 54) {
        return false;
    }
    for (size_t at = 0; at < cells.size(); at += 9) {
        unsigned long member = 0;
        if (!NameCell(cells.substr(at, 9), &member)) {
            return false;
        }
    }
    *full = cells.size() == 54;
    return true;
}

bool Fault(size_t lineNumber, const std::string &line, const char *what) {
    fprintf(stderr, "line %zu: %s: '%s'\n", lineNumber + 1, what, line.c_str());
    return false;
}

bool CheckRows(const std::vector<std::string> &lines, size_t first, bool wide, int *unknown) {
    std::string title = kTitle + (wide ? kWideTitle : "");
    std::string under = kUnder + (wide ? kWideUnder : "");
    if (lines.size() < first + 2 || lines[first] != title || lines[first + 1] != under) {
        return Fault(first, lines.size() > first ? lines[first] : "", "heading lines");
    }
    long previous = -1;
    bool fullMembers = false;
    for (size_t i = first + 2; i < lines.size(); i++) {
        std::string_view row = lines[i];
        if (fullMembers && row.starts_with(std::string(62, ' '))) {
            if (!MemberCells(row.substr(62), &fullMembers)) {
                return Fault(i, lines[i], "member line");
            }
            continue;
        }
        fullMembers = false;
        unsigned long name = 0;
        if (row.size() < 58 || !NameCell(row.substr(0, 9), &name)) {
            return Fault(i, lines[i], "name cell");
        }
        if (static_cast<long>(name) <= previous) {
            return Fault(i, lines[i], "names not ascending");
        }
        previous = static_cast<long>(name);
        std::string_view cells[5];
        for (size_t k = 0; k < 5; k++) {
            cells[k] = row.substr(9 + 9 * k, 9);
            if (cells[k] == "     ??? ") {
                ++*unknown;
            } else if (cells[k] != kBlankCell && cells[k] != "       1 ") {
                return Fault(i, lines[i], "reference-count cell");
            }
        }
        // A dead name stands only beside a receive right, in place of the send right.
        bool deadNameFits =
            cells[4] == kBlankCell || (cells[0] == kBlankCell && cells[1] != kBlankCell);
        if (cells[2] != kBlankCell || !deadNameFits ||
            (cells[0] == kBlankCell && cells[1] == kBlankCell && cells[3] == kBlankCell)) {
            return Fault(i, lines[i], "rights that no descriptor has");
        }
        if (row.substr(54, 4) != "    ") {
            return Fault(i, lines[i], "DNR cell");
        }
        std::string_view rest = row.substr(58);
        if (!wide || (cells[3] == kBlankCell && cells[1] == kBlankCell)) {
            if (!rest.empty()) {
                return Fault(i, lines[i], "row goes on behind the DNR cell");
            }
        } else if (cells[3] != kBlankCell) {
            if (rest != "??? " &&
                !(rest.starts_with("    ") &&
                  (rest.size() == 4 || MemberCells(rest.substr(4), &fullMembers)))) {
                return Fault(i, lines[i], "member list");
            }
        } else if (!ReceiveColumns(rest)) {
            return Fault(i, lines[i], "receive-status columns");
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 4) {
        fprintf(stderr, "usage: table_check FILE FIRST WIDE\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() != '\n') {
        fprintf(stderr, "the last row has no newline\n");
        return 1;
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    int unknown = 0;
    if (!CheckRows(lines, strtoul(argv[2], nullptr, 10), argv[3][0] == '1', &unknown)) {
        return 1;
    }
    printf("%d\n", unknown);
    return 0;
}
