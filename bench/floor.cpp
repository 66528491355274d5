// The fewest system calls that give portspace's bytes, so that the tool is
// measured against what any /proc reader printing the same table must do.
// Each mode prints exactly what portspace prints for the same target (the
// benchmark compares them with cmp), for the descriptor kinds bench/holder
// opens: pipes, FIFOs, sockets, eventfds, epoll sets, anonymous inodes,
// terminals; message queues are not looked for. Like portspace, every mode
// first resolves its argument: one listing of /proc with one comm read per
// process, exact match then unique substring, else a pid (this alone is the
// lookup floor at 10,000 processes).
//
//   floor plain PID      the report: one listing of /proc/PID/fd, one
//                        readlinkat per descriptor, fstatat only where the
//                        access mode decides the rights, one write
//   floor live PID       plain plus one readlinkat per row, the least a
//                        report that notices a changed descriptor can do
//   floor wide PID       plain plus the -w columns: one fdinfo read per
//                        epoll set and per eventfd/timerfd, a stat only for
//                        a watched descriptor whose inode nothing else gave,
//                        one sock_diag dump of unix sockets, then while a
//                        socket is unaccounted for one inet_diag dump of TCP
//                        per family and the UDP/UDP-Lite tables
//   floor livewide PID   wide plus one readlinkat per row
//   floor fdinfo PID     the old floor: readlink and read the fdinfo of every
//                        descriptor; prints a count (not the tool's bytes)
//   floor access all     what a reader that is not /proc (the kernel pass)
//                        still owes every process of the machine: its access
//                        check (open /proc/PID/fd, read one link: 0's, else
//                        the first of a 512-byte listing; close) and its
//                        start time (read stat);
//                        prints a count (not the tool's bytes)
#include "../src/kernel/linux/netlink/sock_diag.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kSend = 1u << 16;
constexpr uint32_t kReceive = 1u << 17;
constexpr uint32_t kPortSet = 1u << 19;
constexpr uint32_t kBoth = kSend | kReceive;

enum class Kind { Pipe, Fifo, Socket, EventFd, TimerFd, Epoll, Other };

struct Row {
    uint32_t fd;
    uint32_t type;
    Kind kind;
    uint64_t device;
    uint64_t inode;
    uint32_t textOffset;
    uint32_t textLength;
};

struct Table {
    int pidDirFd = -1;
    int fdDirFd = -1;
    int fdinfoDirFd = -1;
    std::vector<Row> rows;
    std::string texts;
};

// One getdents64 call takes a whole table of 20,000 descriptors or 10,000
// processes; static so that it costs no allocation.
alignas(dirent64) char gEntries[1 << 20];
char gRead[64 * 1024];
std::string gOut;

[[noreturn]] void Die(const char *what) {
    fprintf(stderr, "floor: %s: %s\n", what, strerror(errno));
    exit(1);
}

bool ParseNumber(const char *text, uint32_t *value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    uint64_t number = 0;
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9') {
            return false;
        }
        number = number * 10 + static_cast<uint64_t>(*text - '0');
    }
    *value = static_cast<uint32_t>(number);
    return number <= UINT32_MAX;
}

template <typename Visit> void ForEachNumber(int dirFd, Visit &&visit) {
    for (;;) {
        ssize_t got = getdents64(dirFd, gEntries, sizeof gEntries);
        if (got < 0) {
            Die("getdents64");
        }
        if (got == 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(gEntries + at);
            at += entry->d_reclen;
            uint32_t number = 0;
            if (ParseNumber(entry->d_name, &number)) {
                visit(number);
            }
        }
    }
}

char *Decimal(uint32_t value, char *end) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

void Name(uint32_t fd, char *name) {
    char digits[12];
    char *first = Decimal(fd, digits + sizeof digits);
    size_t length = static_cast<size_t>(digits + sizeof digits - first);
    memcpy(name, first, length);
    name[length] = '\0';
}

// Right-aligned in width, as printf's %8u and %8s.
void Pad(std::string_view text, size_t width) {
    if (text.size() < width) {
        gOut.append(width - text.size(), ' ');
    }
    gOut.append(text);
}

void Unsigned(uint64_t value) {
    char digits[24];
    char *end = digits + sizeof digits;
    char *first = end;
    do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    Pad(std::string_view(first, static_cast<size_t>(end - first)), 8);
}

// printf's "%#8x ".
void HexName(uint32_t value) {
    char digits[12];
    char *end = digits + sizeof digits;
    char *first = end;
    do {
        *--first = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    if (first[0] != '0') {
        *--first = 'x';
        *--first = '0';
    }
    Pad(std::string_view(first, static_cast<size_t>(end - first)), 8);
    gOut.push_back(' ');
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool DigitsAfter(std::string_view text, std::string_view prefix) {
    if (!StartsWith(text, prefix) || text.size() == prefix.size()) {
        return false;
    }
    for (char c : text.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

uint64_t Bracketed(std::string_view text) {
    uint64_t value = 0;
    for (size_t at = text.find('[') + 1; at < text.size() && text[at] >= '0' && text[at] <= '9';
         at++) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    return value;
}

// The rights of a descriptor whose kind goes by its access mode, from the
// owner bits /proc gives its link (r-x read, -wx write).
uint32_t ByAccessMode(const Table &table, const char *name) {
    struct stat link;
    if (fstatat(table.fdDirFd, name, &link, AT_SYMLINK_NOFOLLOW) != 0) {
        return 0;
    }
    bool reads = (link.st_mode & S_IRUSR) != 0;
    bool writes = (link.st_mode & S_IWUSR) != 0;
    return (reads ? kReceive : 0) | (writes ? kSend : 0);
}

void Describe(Table *table, uint32_t fd) {
    char name[12];
    Name(fd, name);
    char link[PATH_MAX];
    ssize_t length = readlinkat(table->fdDirFd, name, link, sizeof link);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof link) {
        return;
    }
    std::string_view text(link, static_cast<size_t>(length));
    Row row{fd, 0, Kind::Other, 0, 0, 0, 0};
    if (StartsWith(text, "pipe:[")) {
        row.kind = Kind::Pipe;
        row.inode = Bracketed(text);
        row.type = ByAccessMode(*table, name);
    } else if (StartsWith(text, "socket:[")) {
        row.kind = Kind::Socket;
        row.inode = Bracketed(text);
        row.type = kBoth;
    } else if (text == "anon_inode:[eventfd]") {
        row.kind = Kind::EventFd;
        row.type = kBoth;
    } else if (text == "anon_inode:[eventpoll]") {
        row.kind = Kind::Epoll;
        row.type = kPortSet;
    } else if (text == "anon_inode:[timerfd]") {
        row.kind = Kind::TimerFd;
        row.type = kReceive;
    } else if (text == "anon_inode:[signalfd]" || text == "anon_inode:inotify" ||
               text == "anon_inode:[fanotify]" || text == "anon_inode:[pidfd]" ||
               StartsWith(text, "pidfd:")) {
        row.type = kReceive;
    } else if (DigitsAfter(text, "/dev/pts/") || text == "/dev/ptmx" || text == "/dev/tty" ||
               DigitsAfter(text, "/dev/tty") || text == "/dev/console") {
        row.type = ByAccessMode(*table, name);
    } else if (text[0] == '/') {
        struct stat status;
        if (fstatat(table->fdDirFd, name, &status, 0) != 0 || !S_ISFIFO(status.st_mode)) {
            return;
        }
        row.kind = Kind::Fifo;
        row.device = status.st_dev;
        row.inode = status.st_ino;
        row.type = ByAccessMode(*table, name);
    }
    if (row.type == 0) {
        return;
    }
    row.textOffset = static_cast<uint32_t>(table->texts.size());
    row.textLength = static_cast<uint32_t>(text.size());
    table->texts.append(text);
    table->rows.push_back(row);
}

void OpenTable(Table *table, uint32_t pid) {
    char path[32];
    snprintf(path, sizeof path, "/proc/%u", pid);
    table->pidDirFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (table->pidDirFd < 0) {
        Die(path);
    }
    table->fdDirFd = openat(table->pidDirFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (table->fdDirFd < 0) {
        Die("fd");
    }
    std::vector<uint32_t> fds;
    ForEachNumber(table->fdDirFd, [&fds](uint32_t fd) { fds.push_back(fd); });
    if (!std::is_sorted(fds.begin(), fds.end())) {
        std::sort(fds.begin(), fds.end());
    }
    table->rows.reserve(fds.size());
    for (uint32_t fd : fds) {
        Describe(table, fd);
    }
}

bool StillThere(const Table &table, const Row &row) {
    char name[12];
    Name(row.fd, name);
    char link[PATH_MAX];
    ssize_t length = readlinkat(table.fdDirFd, name, link, sizeof link);
    return length >= 0 && std::string_view(link, static_cast<size_t>(length)) ==
                              std::string_view(table.texts).substr(row.textOffset, row.textLength);
}

// Reads a whole file of dirFd into text; false if it cannot be opened.
bool ReadFile(int dirFd, const char *name, std::string *text) {
    int fd = openat(dirFd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text->clear();
    ssize_t got;
    while ((got = read(fd, gRead, sizeof gRead)) > 0) {
        text->append(gRead, static_cast<size_t>(got));
    }
    close(fd);
    return got == 0;
}

// The number after key in fdinfo text (up to the end of its line).
bool Field(std::string_view text, std::string_view key, int base, uint64_t *value) {
    size_t at = text.find(key);
    if (at == std::string_view::npos || (at != 0 && text[at - 1] != '\n')) {
        return false;
    }
    at += key.size();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
        at++;
    }
    char *end = nullptr;
    *value = strtoull(text.data() + at, &end, base);
    return end != text.data() + at;
}

struct SocketQueue {
    uint32_t rqueue;
    uint32_t wqueue;
    bool listening;
};

// A sock_diag socket that sees the target's sockets: the bench holder shares
// this process's network namespace, which two stats prove (portspace makes
// the same check before it would enter another one).
int DiagSocket(const Table &table) {
    struct stat self;
    struct stat target;
    if (stat("/proc/self/ns/net", &self) != 0 ||
        fstatat(table.pidDirFd, "ns/net", &target, 0) != 0) {
        Die("ns/net");
    }
    if (self.st_dev != target.st_dev || self.st_ino != target.st_ino) {
        fprintf(stderr, "floor: the target is in another network namespace\n");
        exit(1);
    }
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        Die("sock_diag");
    }
    return fd;
}

alignas(nlmsghdr) char gDiag[32768];

// Receives one dump's replies up to NLMSG_DONE, each socket message to visit.
template <typename Visit> void ReceiveDump(int fd, Visit &&visit) {
    for (;;) {
        ssize_t got = recv(fd, gDiag, sizeof gDiag, 0);
        if (got <= 0) {
            Die("sock_diag recv");
        }
        for (auto *header = reinterpret_cast<nlmsghdr *>(gDiag); NLMSG_OK(header, got);
             header = NLMSG_NEXT(header, got)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                return;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                Die("sock_diag dump");
            }
            visit(header);
        }
    }
}

// Sends one family's dump request; what names it when the send fails.
template <typename Request> void SendDump(int fd, const Request &request, const char *what) {
    auto message = linuxkernel::NewDumpRequest<Request>();
    message.request = request;
    if (send(fd, &message, sizeof message, 0) != sizeof message) {
        Die(what);
    }
}

// The unix sockets in those states, with those attributes.
unix_diag_req UnixDump(uint32_t states, uint32_t show) {
    return unix_diag_req{AF_UNIX, 0, 0, states, 0, show, {0, 0}};
}

// The TCP sockets of the family in those states.
inet_diag_req_v2 TcpDump(uint8_t family, uint32_t states) {
    return inet_diag_req_v2{family, IPPROTO_TCP, 0, 0, states, {}};
}

// The socket of one unix dump message; visit(attribute) for each of its attributes.
template <typename Visit> const unix_diag_msg *UnixSocket(nlmsghdr *header, Visit &&visit) {
    auto *socketMessage = static_cast<unix_diag_msg *>(NLMSG_DATA(header));
    auto *attribute = reinterpret_cast<rtattr *>(socketMessage + 1);
    int room = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *socketMessage));
    for (; RTA_OK(attribute, room); attribute = RTA_NEXT(attribute, room)) {
        visit(attribute);
    }
    return socketMessage;
}

// All unix sockets of this network namespace in one sock_diag dump.
void DumpUnix(int fd, std::unordered_map<uint64_t, SocketQueue> *queues) {
    SendDump(fd, UnixDump(~0U, UDIAG_SHOW_RQLEN), "sock_diag send");
    ReceiveDump(fd, [queues](nlmsghdr *header) {
        const unix_diag_rqlen *rqlen = nullptr;
        const unix_diag_msg *socketMessage = UnixSocket(header, [&rqlen](rtattr *attribute) {
            if (attribute->rta_type == UNIX_DIAG_RQLEN) {
                rqlen = static_cast<unix_diag_rqlen *>(RTA_DATA(attribute));
            }
        });
        if (rqlen != nullptr) {
            (*queues)[socketMessage->udiag_ino] =
                SocketQueue{rqlen->udiag_rqueue, rqlen->udiag_wqueue,
                            socketMessage->udiag_state == 10 /* TCP_LISTEN */};
        }
    });
}

// The TCP sockets of one family in one inet_diag dump: a listener's backlog
// limit is only there.
void DumpTcp(int fd, uint8_t family, std::unordered_map<uint64_t, SocketQueue> *queues) {
    // No time-wait sockets: they have no descriptor.
    SendDump(fd, TcpDump(family, ~(1U << 6)), "inet_diag send");
    ReceiveDump(fd, [queues](nlmsghdr *header) {
        auto *socketMessage = static_cast<inet_diag_msg *>(NLMSG_DATA(header));
        if (socketMessage->idiag_inode != 0) {
            (*queues)[socketMessage->idiag_inode] =
                SocketQueue{socketMessage->idiag_rqueue, socketMessage->idiag_wqueue,
                            socketMessage->idiag_state == 10 /* TCP_LISTEN */};
        }
    });
}

// Dead names, as the report finds them: one dump of the connected unix
// sockets with their peers (a peer without a file, and for stream and
// seqpacket a shutdown both ways), then, while a socket is not accounted
// for, the TCP sockets in CLOSE_WAIT of each family (the holder has none,
// so no peer is ever looked up here).
void MarkDead(Table *table) {
    std::vector<uint64_t> sockets;
    for (const Row &row : table->rows) {
        if (row.kind == Kind::Socket) {
            sockets.push_back(row.inode);
        }
    }
    if (sockets.empty()) {
        return;
    }
    int fd = DiagSocket(*table);
    SendDump(fd, UnixDump(1U << 1 /* TCP_ESTABLISHED */, UDIAG_SHOW_PEER), "sock_diag send");
    std::unordered_map<uint64_t, bool> connected; // inode -> its peer is gone
    ReceiveDump(fd, [&connected](nlmsghdr *header) {
        bool peerless = false;
        unsigned shutdownBits = 0;
        const unix_diag_msg *socketMessage = UnixSocket(header, [&](rtattr *attribute) {
            if (attribute->rta_type == UNIX_DIAG_PEER) {
                peerless = *static_cast<uint32_t *>(RTA_DATA(attribute)) == 0;
            } else if (attribute->rta_type == UNIX_DIAG_SHUTDOWN) {
                shutdownBits = *static_cast<uint8_t *>(RTA_DATA(attribute));
            }
        });
        connected[socketMessage->udiag_ino] =
            peerless && (socketMessage->udiag_type == SOCK_DGRAM || shutdownBits == 3);
    });
    std::erase_if(sockets, [&connected](uint64_t inode) { return connected.count(inode) != 0; });
    for (uint8_t family : {AF_INET, AF_INET6}) {
        if (sockets.empty()) {
            break;
        }
        SendDump(fd, TcpDump(family, 1U << 8 /* TCP_CLOSE_WAIT */), "inet_diag send");
        ReceiveDump(fd, [&sockets](nlmsghdr *header) {
            auto *socketMessage = static_cast<inet_diag_msg *>(NLMSG_DATA(header));
            if (std::find(sockets.begin(), sockets.end(), socketMessage->idiag_inode) !=
                sockets.end()) {
                fprintf(stderr,
                        "floor: a listed socket in CLOSE_WAIT: its peer is not looked up\n");
                exit(1);
            }
        });
    }
    close(fd);
    for (Row &row : table->rows) {
        auto found = connected.find(row.inode);
        if (row.kind == Kind::Socket && found != connected.end() && found->second) {
            row.type = (row.type & ~kSend) | (1u << 20);
        }
    }
}

// The UDP/UDP-Lite source: receive queues by inode from one /proc/PID/net table.
void ReadInetTable(const Table &table, const char *name,
                   std::unordered_map<uint64_t, SocketQueue> *queues, std::string *text) {
    if (!ReadFile(table.pidDirFd, name, text)) {
        return;
    }
    std::string_view rest(*text);
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1)); // the heading
    while (!rest.empty()) {
        size_t newline = std::min(rest.size(), rest.find('\n'));
        std::string line(rest.substr(0, newline));
        rest.remove_prefix(std::min(rest.size(), newline + 1));
        unsigned long tx = 0, rx = 0, inode = 0;
        if (sscanf(line.c_str(), "%*s %*s %*s %*s %lx:%lx %*s %*s %*s %*s %lu", &tx, &rx, &inode) ==
            3) {
            queues->emplace(inode, SocketQueue{static_cast<uint32_t>(rx), 0, false});
        }
    }
}

struct Wide {
    std::vector<std::vector<uint32_t>> members; // per row; only sets have any
    std::vector<uint32_t> watchers;             // sets watching each fd
    std::vector<uint64_t> counters;             // eventfd/timerfd count per row
    std::vector<bool> counterRead;
    std::vector<std::pair<uint64_t, uint64_t>> writers;
    std::unordered_map<uint64_t, SocketQueue> unixQueues;
    std::unordered_map<uint64_t, SocketQueue> inetQueues;
};

void ReadWide(Table *table, Wide *wide) {
    size_t count = table->rows.size();
    wide->members.resize(count);
    wide->counters.assign(count, 0);
    wide->counterRead.assign(count, false);
    uint32_t highest = table->rows.empty() ? 0 : table->rows.back().fd;
    wide->watchers.assign(highest + 1, 0);
    table->fdinfoDirFd = openat(table->pidDirFd, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (table->fdinfoDirFd < 0) {
        Die("fdinfo");
    }
    std::string text;
    std::vector<uint64_t> sockets;
    std::vector<std::pair<uint32_t, uint64_t>> registrations; // (number, registered inode)
    for (size_t i = 0; i < count; i++) {
        const Row &row = table->rows[i];
        char name[12];
        Name(row.fd, name);
        if (row.kind == Kind::Epoll) {
            if (!ReadFile(table->fdinfoDirFd, name, &text)) {
                continue;
            }
            // "tfd: %8d events: %8x data: %16llx  pos:%lli ino:%lx sdev:%x"
            std::vector<uint32_t> &members = wide->members[i];
            size_t first = registrations.size();
            for (size_t at = text.find("tfd:"); at != std::string::npos;
                 at = text.find("\ntfd:", at + 1)) {
                const char *line = text.c_str() + at + (text[at] == '\n' ? 5 : 4);
                auto fd = static_cast<uint32_t>(strtoul(line, nullptr, 10));
                const char *end = strchr(line, '\n');
                const char *ino = strstr(line, " ino:");
                uint64_t inode = ino != nullptr && (end == nullptr || ino < end)
                                     ? strtoull(ino + 5, nullptr, 16)
                                     : 0;
                members.push_back(fd);
                registrations.emplace_back(fd, inode);
            }
            // One set holding the same file under one number twice counts once.
            std::sort(registrations.begin() + static_cast<ptrdiff_t>(first), registrations.end());
            registrations.erase(std::unique(registrations.begin() + static_cast<ptrdiff_t>(first),
                                            registrations.end()),
                                registrations.end());
        } else if (row.kind == Kind::EventFd || row.kind == Kind::TimerFd) {
            // The counter is in the first lines: one read of the head.
            int fd = openat(table->fdinfoDirFd, name, O_RDONLY | O_CLOEXEC);
            ssize_t got = fd < 0 ? -1 : read(fd, gRead, 1024);
            if (fd >= 0) {
                close(fd);
            }
            if (got > 0) {
                std::string_view head(gRead, static_cast<size_t>(got));
                wide->counterRead[i] = row.kind == Kind::EventFd
                                           ? Field(head, "eventfd-count:", 16, &wide->counters[i])
                                           : Field(head, "ticks:", 10, &wide->counters[i]);
                // The same head names its inode, which the epoll registrations are matched by.
                Field(head, "ino:", 10, &table->rows[i].inode);
            }
        } else if (row.kind == Kind::Socket) {
            sockets.push_back(row.inode);
        } else if ((row.kind == Kind::Pipe || row.kind == Kind::Fifo) && (row.type & kSend) != 0) {
            wide->writers.emplace_back(row.device, row.inode);
        }
    }
    std::sort(wide->writers.begin(), wide->writers.end());
    // A registration counts where the number still denotes the registered
    // file; a descriptor whose inode nothing above gave is asked once.
    for (const auto &[fd, inode] : registrations) {
        auto row = std::lower_bound(table->rows.begin(), table->rows.end(), fd,
                                    [](const Row &r, uint32_t value) { return r.fd < value; });
        if (row == table->rows.end() || row->fd != fd) {
            continue;
        }
        if (inode != 0 && row->inode == 0) {
            char name[12];
            Name(fd, name);
            struct stat status;
            row->inode = fstatat(table->fdDirFd, name, &status, 0) == 0 ? status.st_ino : 0;
        }
        if (inode == 0 || inode == row->inode) {
            wide->watchers[fd]++;
        }
    }
    if (sockets.empty()) {
        return;
    }
    int diag = DiagSocket(*table);
    DumpUnix(diag, &wide->unixQueues);
    std::erase_if(sockets, [wide](uint64_t inode) { return wide->unixQueues.count(inode) != 0; });
    for (uint8_t family : {AF_INET, AF_INET6}) {
        if (sockets.empty()) {
            break;
        }
        DumpTcp(diag, family, &wide->inetQueues);
        std::erase_if(sockets,
                      [wide](uint64_t inode) { return wide->inetQueues.count(inode) != 0; });
    }
    close(diag);
    for (const char *name : {"net/udp", "net/udp6", "net/udplite", "net/udplite6"}) {
        if (sockets.empty()) {
            break;
        }
        ReadInetTable(*table, name, &wide->inetQueues, &text);
        std::erase_if(sockets,
                      [wide](uint64_t inode) { return wide->inetQueues.count(inode) != 0; });
    }
}

void Header(bool wide) {
    gOut.append("    Name     Send  Receive SendOnce  PortSet DeadName DNR");
    if (wide) {
        gOut.append(" flg    seqno  mscount   qlimit msgcount sorights     pset");
    }
    gOut.append("\n    ----     ----  ------- --------  ------- -------- ---");
    if (wide) {
        gOut.append(" ---    -----  -------   ------ -------- --------     ----");
    }
    gOut.push_back('\n');
}

constexpr const char *kUnknownStatus = "???      ???      ???      ???      ???      ???      ???";

void Status(const Table &table, const Wide &wide, size_t i, bool there) {
    const Row &row = table.rows[i];
    if (!there) {
        gOut.append(kUnknownStatus);
        return;
    }
    uint32_t qlimit = 0;
    uint64_t msgcount = 0;
    bool srights = (row.type & kSend) != 0;
    if (row.kind == Kind::Pipe || row.kind == Kind::Fifo) {
        srights = srights || std::binary_search(wide.writers.begin(), wide.writers.end(),
                                                std::make_pair(row.device, row.inode));
    } else if (row.kind == Kind::EventFd || row.kind == Kind::TimerFd) {
        if (!wide.counterRead[i]) {
            gOut.append(kUnknownStatus);
            return;
        }
        msgcount = std::min<uint64_t>(wide.counters[i], UINT32_MAX);
    } else if (row.kind == Kind::Socket) {
        auto found = wide.unixQueues.find(row.inode);
        if (found != wide.unixQueues.end()) {
            msgcount = found->second.rqueue;
            qlimit = found->second.listening ? found->second.wqueue : 0;
        } else if ((found = wide.inetQueues.find(row.inode)) != wide.inetQueues.end()) {
            msgcount = found->second.rqueue;
            qlimit = found->second.listening ? found->second.wqueue : 0;
        }
    }
    gOut.append(srights ? "--S " : "--- ");
    // A pipe's capacity and unread bytes are shown to no other process.
    bool queueUnknown = row.kind == Kind::Pipe || row.kind == Kind::Fifo;
    uint64_t values[] = {0, 0, qlimit, msgcount, 0, wide.watchers[row.fd]};
    for (size_t k = 0; k < 6; k++) {
        if (queueUnknown && (k == 2 || k == 3)) {
            gOut.append("     ???");
        } else {
            Unsigned(values[k]);
        }
        gOut.push_back(' ');
    }
    gOut.pop_back();
}

void Members(const std::vector<uint32_t> &members) {
    gOut.append("    ");
    for (size_t m = 0; m < members.size(); m++) {
        if (m != 0 && m % 6 == 0) {
            gOut.push_back('\n');
            gOut.append(58 + 4, ' ');
        }
        HexName(members[m]);
    }
}

void Report(Table *table, bool live, bool wideColumns) {
    MarkDead(table);
    Wide wide;
    if (wideColumns) {
        ReadWide(table, &wide);
    }
    Header(wideColumns);
    for (size_t i = 0; i < table->rows.size(); i++) {
        const Row &row = table->rows[i];
        bool there = !live || StillThere(*table, row);
        HexName(row.fd);
        for (uint32_t bit = kSend; bit <= (1u << 20); bit <<= 1) {
            if ((row.type & bit) == 0) {
                gOut.append("         ");
            } else {
                gOut.append(there ? "       1 " : "     ??? ");
            }
        }
        gOut.append("    ");
        if (wideColumns && row.kind == Kind::Epoll) {
            if (there) {
                Members(wide.members[i]);
            } else {
                gOut.append("??? ");
            }
        } else if (wideColumns && (row.type & kReceive) != 0) {
            Status(*table, wide, i, there);
        }
        gOut.push_back('\n');
    }
}

void WriteOut() {
    const char *at = gOut.data();
    size_t left = gOut.size();
    while (left > 0) {
        ssize_t wrote = write(STDOUT_FILENO, at, left);
        if (wrote < 0) {
            Die("write");
        }
        at += wrote;
        left -= static_cast<size_t>(wrote);
    }
}

uint32_t PidArgument(const char *text) {
    uint32_t pid = 0;
    if (!ParseNumber(text, &pid)) {
        fprintf(stderr, "floor: not a pid: %s\n", text);
        exit(2);
    }
    return pid;
}

// The process portspace reports on for this argument: listed in one pass
// over /proc with one comm read each, the first exact match, else the only
// one containing it, else the argument as a pid; -1 when none.
long Resolve(const char *wanted) {
    int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) {
        Die("/proc");
    }
    std::vector<std::pair<uint32_t, std::string>> processes;
    std::vector<uint32_t> pids;
    ForEachNumber(procFd, [&pids](uint32_t pid) { pids.push_back(pid); });
    processes.reserve(pids.size());
    for (uint32_t pid : pids) {
        char path[24];
        Name(pid, path);
        strcat(path, "/comm");
        int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        char comm[32];
        ssize_t got = read(fd, comm, sizeof comm);
        close(fd);
        if (got <= 0) {
            continue;
        }
        size_t used = static_cast<size_t>(got);
        if (comm[used - 1] == '\n') {
            used--;
        }
        processes.emplace_back(pid, std::string(comm, std::min<size_t>(used, 16)));
    }
    close(procFd);
    for (const auto &process : processes) {
        if (process.second == wanted) {
            return process.first;
        }
    }
    long found = -1;
    int matches = 0;
    for (const auto &process : processes) {
        if (process.second.find(wanted) != std::string::npos) {
            found = process.first;
            matches++;
        }
    }
    if (matches == 1) {
        return found;
    }
    uint32_t pid = 0;
    return matches == 0 && ParseNumber(wanted, &pid) ? static_cast<long>(pid) : -1;
}

// The old floor, kept beside the others for comparison with earlier runs.
int FdinfoFloor(uint32_t pid) {
    Table table;
    char path[32];
    snprintf(path, sizeof path, "/proc/%u", pid);
    table.pidDirFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    table.fdDirFd = openat(table.pidDirFd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int infoFd = openat(table.pidDirFd, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (table.pidDirFd < 0 || table.fdDirFd < 0 || infoFd < 0) {
        Die(path);
    }
    long count = 0;
    std::string text;
    ForEachNumber(table.fdDirFd, [&](uint32_t fd) {
        char name[12];
        Name(fd, name);
        char link[PATH_MAX];
        if (readlinkat(table.fdDirFd, name, link, sizeof link) >= 0 &&
            ReadFile(infoFd, name, &text)) {
            count++;
        }
    });
    printf("%ld descriptors\n", count);
    return 0;
}

// The access rule and the start-time check, once for every process.
int AccessFloor() {
    int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) {
        Die("/proc");
    }
    std::vector<uint32_t> pids;
    ForEachNumber(procFd, [&pids](uint32_t pid) { pids.push_back(pid); });
    long readable = 0;
    for (uint32_t pid : pids) {
        char path[32];
        snprintf(path, sizeof path, "%u/fd", pid);
        int fdDir = openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDir < 0) {
            continue;
        }
        // Descriptor 0's link, else the first of a 512-byte batch.
        char link[PATH_MAX];
        bool linked = readlinkat(fdDir, "0", link, sizeof link) >= 0;
        char batch[512];
        ssize_t got = linked ? 0 : getdents64(fdDir, batch, sizeof batch);
        for (ssize_t at = 0; at < got && !linked;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(batch + at);
            at += entry->d_reclen;
            linked =
                entry->d_name[0] != '.' && readlinkat(fdDir, entry->d_name, link, sizeof link) >= 0;
        }
        close(fdDir);
        snprintf(path, sizeof path, "%u/stat", pid);
        std::string text;
        if (linked && ReadFile(procFd, path, &text)) {
            readable++;
        }
    }
    printf("%ld of %zu processes\n", readable, pids.size());
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor plain|live|wide|livewide NAME|PID | floor fdinfo PID | "
                        "floor access all\n");
        return 2;
    }
    std::string_view mode = argv[1];
    if (mode == "access") {
        return AccessFloor();
    }
    if (mode == "fdinfo") {
        return FdinfoFloor(PidArgument(argv[2]));
    }
    bool live = mode == "live" || mode == "livewide";
    bool wide = mode == "wide" || mode == "livewide";
    if (!live && !wide && mode != "plain") {
        fprintf(stderr, "floor: unknown mode %s\n", argv[1]);
        return 2;
    }
    long pid = Resolve(argv[2]);
    if (pid < 0) {
        fprintf(stderr, "floor: no unique process %s\n", argv[2]);
        return 1;
    }
    gOut.reserve(4 << 20);
    gOut.append("Mach ports for '").append(argv[2]).append("' (");
    gOut.append(std::to_string(pid)).append("):\n\n");
    Table table;
    OpenTable(&table, static_cast<uint32_t>(pid));
    Report(&table, live, wide);
    WriteOut();
    return 0;
}
