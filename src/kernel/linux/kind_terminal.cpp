// Terminals, known by device number rather than by path: a pty of any devpts
// instance, the console, virtual consoles and serial lines alike, whatever
// path they were opened by. The driver table (/proc/tty/drivers) is read
// once per listing, and only when a character device is met.
#include "kernel/linux/kind_terminal.h"

#include "kernel/linux/kind_table.h"
#include "kernel/linux/proc_text.h"
#include "kernel/linux/task_right.h"

#include <fcntl.h>

namespace linuxkernel {
namespace {

void ReadDrivers(TaskRight *right) {
    TerminalState &terminals = right->kinds.terminal;
    if (terminals.driversRead) {
        return;
    }
    terminals.driversRead = true;
    ReadLinesAt(
        AT_FDCWD, "/proc/tty/drivers", false, &right->scratch,
        [&terminals](std::string_view lines) { ParseTtyDrivers(lines, &terminals.drivers); });
}

bool TerminalPath(const PathFacts &facts) {
    if (!S_ISCHR(facts.status->st_mode)) {
        return false;
    }
    ReadDrivers(facts.right);
    const TerminalState &terminals = facts.right->kinds.terminal;
    return InDeviceRanges(terminals.drivers, facts.status->st_rdev);
}

bool TerminalIdentity(TaskRight *right, const PortEntry &entry, FileId *id) {
    *id = FileId{DeviceOf(right->snapshot, entry), entry.inode};
    return true;
}

} // namespace

const FdKindOps kTerminalKind{
    .name = "terminal",
    .byText = nullptr,
    .byPath = TerminalPath,
    .inodePrefix = {},
    .rights = 0,
    .byAccessMode = true,
    .receiveStatus = nullptr,
    .statusChecksObject = false,
    .members = nullptr,
    .identity = TerminalIdentity,
    .otherEnds = nullptr,
};

} // namespace linuxkernel
