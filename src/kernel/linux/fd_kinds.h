// Which descriptors carry messages, and which rights each one is: one table
// from the link text of /proc/PID/fd/N (and, for paths, what stat and the
// file system say) to the kind, its rights and whether they depend on the
// access mode.
#pragma once

#include "kernel/kernel.h"

#include <cstdint>
#include <string_view>
#include <sys/stat.h>

namespace linuxkernel {

enum class FdKind : uint8_t {
    Pipe,
    Socket,
    EventFd,
    Epoll,
    SignalFd,
    TimerFd,
    Inotify,
    Fanotify,
    PidFd,
    Terminal,
    Fifo,
    MessageQueue,
};

enum class KindMatch : uint8_t {
    Exact,            // the whole link text
    Prefix,           // the text starts with the pattern
    FifoByStat,       // a path naming a FIFO
    MqueueByFsType,   // a path naming a file of the mqueue file system
    TerminalByDevice, // a path naming a character device of a tty driver
};

struct KindRow {
    std::string_view pattern;
    KindMatch match;
    FdKind kind;
    mach_port_type_t rights; // when not by access mode
    bool byAccessMode;       // rights from the "flags:" line of fdinfo
    bool bracketedInode;     // "...:[inode]" in the link text
};

// The row whose text pattern the link matches; nullptr when the text alone
// does not settle it (see NeedsStat) or the descriptor carries no messages.
const KindRow *MatchLinkText(std::string_view link);

// True for link texts that are paths: only stat can tell a FIFO, a message
// queue or a terminal from a regular file or another device.
bool NeedsStat(std::string_view link);

// The row for a path that stat describes. mqueueFs tells whether a regular
// file is of the mqueue file system, terminalDevice whether a character
// device's number belongs to a tty driver; each is looked at only for that
// file type. nullptr for regular files, directories and devices that carry
// no messages.
const KindRow *MatchStat(const struct stat &status, bool mqueueFs, bool terminalDevice);

// The rights of a descriptor of this row opened with accessMode (O_ACCMODE
// bits of its flags); 0 when it holds none.
mach_port_type_t RightsOf(const KindRow &row, unsigned accessMode);

// The inode inside "pipe:[123]" or "socket:[123]"; 0 when there is none.
uint64_t BracketedInode(std::string_view link);

} // namespace linuxkernel
