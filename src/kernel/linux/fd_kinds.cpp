/*
 * Classifies a descriptor by its /proc link text or its stat result, and turns the class into Mach
 * port rights. Both lookups answer with a row of one constant table, so the pointers stay valid
 * for the whole run and null means that no row fits. A link that is a path says nothing of its
 * kind, which is why such links go by stat. RightsOf then reads the row, with the open mode where
 * the row asks for it.
 */
#include "kernel/linux/fd_kinds.h"

#include <fcntl.h>

namespace linuxkernel {
namespace {

constexpr mach_port_type_t kBoth = MACH_PORT_TYPE_SEND | MACH_PORT_TYPE_RECEIVE;

// clang-format off
constexpr KindRow kKinds[] = {
    {"pipe:[",                  KindMatch::Prefix,              FdKind::Pipe,           0,                       true,  true},
    {"socket:[",                KindMatch::Prefix,              FdKind::Socket,         kBoth,                   false, true},
    {"anon_inode:[eventfd]",    KindMatch::Exact,               FdKind::EventFd,        kBoth,                   false, false},
    {"anon_inode:[eventpoll]",  KindMatch::Exact,               FdKind::Epoll,          MACH_PORT_TYPE_PORT_SET, false, false},
    {"anon_inode:[signalfd]",   KindMatch::Exact,               FdKind::SignalFd,       MACH_PORT_TYPE_RECEIVE,  false, false},
    {"anon_inode:[timerfd]",    KindMatch::Exact,               FdKind::TimerFd,        MACH_PORT_TYPE_RECEIVE,  false, false},
    {"anon_inode:inotify",      KindMatch::Exact,               FdKind::Inotify,        MACH_PORT_TYPE_RECEIVE,  false, false},
    {"anon_inode:[fanotify]",   KindMatch::Exact,               FdKind::Fanotify,       MACH_PORT_TYPE_RECEIVE,  false, false},
    {"anon_inode:[pidfd]",      KindMatch::Exact,               FdKind::PidFd,          MACH_PORT_TYPE_RECEIVE,  false, false},
    // Kernels with pidfs name pidfds by their inode.
    {"pidfd:",                  KindMatch::Prefix,              FdKind::PidFd,          MACH_PORT_TYPE_RECEIVE,  false, false},
    {"",                        KindMatch::TerminalByDevice,    FdKind::Terminal,       0,                       true,  false},
    {"",                        KindMatch::FifoByStat,          FdKind::Fifo,           0,                       true,  false},
    {"",                        KindMatch::MqueueByFsType,      FdKind::MessageQueue,   0,                       true,  false},
};
// clang-format on

bool TextMatches(const KindRow &row, std::string_view link) {
    switch (row.match) {
    case KindMatch::Exact:
        return link == row.pattern;
    case KindMatch::Prefix:
        return link.starts_with(row.pattern);
    // Rows chosen by stat never match by text; MatchStat reaches them through RowWithMatch.
    case KindMatch::FifoByStat:
    case KindMatch::MqueueByFsType:
    case KindMatch::TerminalByDevice:
        return false;
    }
    return false;
}

// Gives the first row of that match, which is enough for the stat matches because each has a
// single row; Exact and Prefix have several.
const KindRow *RowWithMatch(KindMatch match) {
    for (const KindRow &row : kKinds) {
        if (row.match == match) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

const KindRow *MatchLinkText(std::string_view link) {
    for (const KindRow &row : kKinds) {
        if (TextMatches(row, link)) {
            return &row;
        }
    }
    return nullptr;
}

bool NeedsStat(std::string_view link) {
    return link.starts_with('/');
}

// The flags count only together with the file type: a directory on a message queue file system, or
// a character device that is no terminal, gets null. A FIFO needs neither flag.
const KindRow *MatchStat(const struct stat &status, bool mqueueFs, bool terminalDevice) {
    if (S_ISFIFO(status.st_mode)) {
        return RowWithMatch(KindMatch::FifoByStat);
    }
    if (S_ISREG(status.st_mode) && mqueueFs) {
        return RowWithMatch(KindMatch::MqueueByFsType);
    }
    if (S_ISCHR(status.st_mode) && terminalDevice) {
        return RowWithMatch(KindMatch::TerminalByDevice);
    }
    return nullptr;
}

mach_port_type_t RightsOf(const KindRow &row, unsigned accessMode) {
    // Fixed rights, as for sockets and epoll, ignore the access mode.
    if (!row.byAccessMode) {
        return row.rights;
    }
    // The access mode is a value and not a set of bits, O_RDONLY being 0, so it is masked and
    // compared whole: O_WRONLY | O_APPEND becomes O_WRONLY and gives the send right.
    switch (accessMode & O_ACCMODE) {
    case O_RDONLY:
        return MACH_PORT_TYPE_RECEIVE;
    case O_WRONLY:
        return MACH_PORT_TYPE_SEND;
    case O_RDWR:
        return kBoth;
    default:
        return 0;
    }
}

// "socket:[4021]" gives 4021, built up as 4, 40, 402, 4021. The result is 0 both without a bracket
// and when no digit follows it, as in "anon_inode:[eventfd]", so 0 stands for no inode.
uint64_t BracketedInode(std::string_view link) {
    size_t open = link.find('[');
    if (open == std::string_view::npos) {
        return 0;
    }
    uint64_t inode = 0;
    for (size_t at = open + 1; at < link.size() && link[at] >= '0' && link[at] <= '9'; at++) {
        inode = inode * 10 + static_cast<uint64_t>(link[at] - '0');
    }
    return inode;
}

} // namespace linuxkernel
