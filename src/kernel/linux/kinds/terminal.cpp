// Terminals, known by device number rather than by path: a pty of any devpts
// instance, the console, virtual consoles and serial lines alike, whatever
// path they were opened by. The driver table (/proc/tty/drivers) is read
// once per listing, and only when a character device is met. Neither the
// input waiting nor the line discipline's buffer size is shown to another
// process: msgcount and qlimit have no number.
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/proc/tty_drivers.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"

#include <sys/sysmacros.h>
#include <vector>

namespace linuxkernel {
namespace {

struct TerminalState : Slot {
    bool driversRead = false;
    bool driversKnown = false; // /proc/tty/drivers was read and named a driver
    std::vector<DeviceRange> drivers;
};

// devpts's f_type (linux/magic.h).
constexpr long kDevptsMagic = 0x1cd1;

void ReadDrivers(TargetSession *right) {
    TerminalState &terminals = right->kinds.Get<TerminalState>();
    if (terminals.driversRead) {
        return;
    }
    terminals.driversRead = true;
    int procRootFd = ProcRootDir(right);
    if (procRootFd < 0) {
        return;
    }
    int err = ReadLinesAt(
        procRootFd, "tty/drivers", false, &right->scratch,
        [&terminals](std::string_view lines) { ParseTtyDrivers(lines, &terminals.drivers); });
    terminals.driversKnown = err == 0 && !terminals.drivers.empty();
}

// Without the driver table (bind-mounted over, a sandbox without
// /proc/tty): a file of a devpts instance, and the device numbers that the
// kernel fixes for terminals (/dev/tty, the console, ptmx; virtual consoles
// and serial lines; pty peers) and for the memory devices (/dev/null and its
// kin). A character device none of them places is listed as a terminal
// rather than hidden.
bool PlacedWithoutDrivers(const PathFacts &facts) {
    dev_t device = facts.status->st_rdev;
    unsigned deviceMajor = major(device);
    unsigned deviceMinor = minor(device);
    if (FileSystemTypeOf(facts) == kDevptsMagic) {
        return true;
    }
    if (deviceMajor == 5) {
        return deviceMinor <= 2;
    }
    if (deviceMajor == 1) {
        return false;
    }
    return true;
}

bool TerminalPath(const PathFacts &facts) {
    if (!S_ISCHR(facts.status->st_mode)) {
        return false;
    }
    ReadDrivers(facts.right);
    const TerminalState &terminals = facts.right->kinds.Get<TerminalState>();
    if (terminals.driversKnown) {
        return InDeviceRanges(terminals.drivers, facts.status->st_rdev);
    }
    return PlacedWithoutDrivers(facts);
}

} // namespace

const FdKindOps kTerminalKind{
    .name = "terminal",
    .byPath = TerminalPath,
    .byAccessMode = true,
    .unknownFields = PORT_STATUS_UNKNOWN_MSGCOUNT | PORT_STATUS_UNKNOWN_QLIMIT,
    .fileId = ListedPathId,
    .otherEnds = TerminalEnds,
    .scanned = TerminalScanned,
};

} // namespace linuxkernel
