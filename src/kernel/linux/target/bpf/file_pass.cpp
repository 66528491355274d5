// The kernel pass as the listing takes it: when to run it, the check that
// its records are the target's, and what each record says in /proc's terms.
#include "kernel/linux/target/file_pass.h"

#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/bpf/pass_loader.h"
#include "kernel/linux/target/session.h"
#include "kernel/linux/target/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

constexpr uint32_t kPipeFsMagic = 0x50495045;
constexpr uint32_t kSockFsMagic = 0x534F434B;
constexpr uint32_t kAnonInodeFsMagic = 0x09041934;
constexpr uint32_t kMqueueMagic = 0x19800202;
constexpr uint32_t kPidFsMagic = 0x50494446;
constexpr uint32_t kFmodeRead = 1;
constexpr uint32_t kFmodeWrite = 2;

// The kernel keeps a device as major << 20 | minor; stat gives glibc's form.
uint64_t StatDevice(uint64_t kernelDevice) {
    return makedev(static_cast<unsigned>(kernelDevice >> 20),
                   static_cast<unsigned>(kernelDevice & 0xfffff));
}

// The record, its path (if any) at pathAt in the pass's paths.
PassRecord Decode(const portspace_file_record &raw, uint32_t pathAt) {
    PassRecord record{};
    record.pathAt = pathAt;
    record.pathLength = raw.pathLength > 0 ? raw.pathLength - 1 : 0;
    record.inode = raw.inode;
    record.device = StatDevice(raw.device);
    record.count = raw.count;
    record.fd = raw.fd;
    record.magic = raw.magic;
    record.mode = raw.mode;
    record.fileMode = raw.fileMode;
    record.flags = raw.flags;
    record.ringSize = raw.ringSize;
    record.countState = raw.countState;
    static_assert(sizeof record.name == sizeof raw.name);
    memcpy(record.name, raw.name, sizeof record.name);
    record.name[sizeof record.name - 1] = '\0';
    record.limit = raw.limit;
    record.countKind = raw.countKind;
    record.eventId = raw.eventId;
    record.eventIdKnown = raw.eventIdKnown != 0;
    return record;
}

// The process's start time in clock ticks (the 22nd field of stat), and its
// command name (the second, as comm gives it), read through the right's own
// directory: it fails once that process is gone.
bool ReadStat(TargetSession *right, uint64_t *ticks) {
    char text[1024];
    ssize_t got = ReadHeadAt(right->pidDirFd, "stat", text, sizeof text);
    if (got <= 0) {
        return false;
    }
    std::string_view stat(text, static_cast<size_t>(got));
    size_t open = stat.find('(');
    size_t end = stat.rfind(')');
    if (open == std::string_view::npos || end == std::string_view::npos || end < open) {
        return false;
    }
    // After "(comm)" come the state (field 3) and then fields 4 onward.
    std::string_view rest = stat.substr(end + 1);
    for (int field = 2; field < 22; field++) {
        size_t blank = rest.find(' ');
        if (blank == std::string_view::npos) {
            return false;
        }
        rest = rest.substr(blank + 1);
    }
    if (!ParseNumber(rest, 10, ticks)) {
        return false;
    }
    FilePass &pass = right->pass;
    size_t length = std::min<size_t>(end - open - 1, MAXCOMLEN);
    memcpy(pass.command, stat.data() + open + 1, length);
    memset(pass.command + length, 0, sizeof pass.command - length);
    pass.commandRead = true;
    return true;
}

// True when the process the right was opened for is the one a pass read
// with that start time: the right's directory still reading it afterwards
// with the same start time says that it was alive throughout, and so had
// the pid the pass saw.
bool SameProcess(TargetSession *right, uint64_t startTime) {
    uint64_t ticks = 0;
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    return ReadStat(right, &ticks) && ticksPerSecond > 0 &&
           startTime / (1000000000ull / static_cast<uint64_t>(ticksPerSecond)) == ticks;
}

bool AscendingByFd(const PassRecord *first, const PassRecord *end) {
    return std::is_sorted(first, end,
                          [](const PassRecord &a, const PassRecord &b) { return a.fd < b.fd; }) &&
           std::adjacent_find(first, end, [](const PassRecord &a, const PassRecord &b) {
               return a.fd == b.fd;
           }) == end;
}

static_assert(static_cast<uint32_t>(PassKind::Socket) == PORTSPACE_KIND_SOCKET);
static_assert(static_cast<uint32_t>(PassKind::Epoll) == PORTSPACE_KIND_EPOLL);
static_assert(static_cast<uint32_t>(PassKind::IoUring) == PORTSPACE_KIND_IO_URING);
static_assert(static_cast<uint32_t>(PassKind::TimerFd) == PORTSPACE_KIND_TIMERFD);
static_assert(static_cast<uint32_t>(PassKind::SignalFd) == PORTSPACE_KIND_SIGNALFD);

const PassRecord *RecordOf(const TargetSession &right, uint32_t fd) {
    const auto &records = right.pass.records;
    auto it =
        std::lower_bound(records.begin(), records.end(), fd,
                         [](const PassRecord &record, uint32_t key) { return record.fd < key; });
    return it != records.end() && it->fd == fd ? &*it : nullptr;
}

} // namespace

ReaderChoice ReaderFromEnvironment() {
    const char *value = getenv("PORTSPACE_READER");
    if (value == nullptr) {
        return ReaderChoice::BySize;
    }
    std::string_view reader(value);
    if (reader == "proc") {
        return ReaderChoice::Proc;
    }
    if (reader == "bpf") {
        return ReaderChoice::Bpf;
    }
    return ReaderChoice::BySize;
}

PassHold::PassHold(PassHold &&other) noexcept : held_(other.held_) {
    other.held_ = false;
}

PassHold &PassHold::operator=(PassHold &&other) noexcept {
    if (this != &other) {
        if (held_) {
            ReleaseKernelPass();
        }
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

PassHold::~PassHold() {
    if (held_) {
        ReleaseKernelPass();
    }
}

bool PassHold::Take() {
    if (!held_) {
        held_ = AcquireKernelPass();
    }
    return held_;
}

bool PassForced(TargetSession *right) {
    return ReaderFromEnvironment() == ReaderChoice::Bpf && right->pass.hold.Take();
}

bool PassPaysFor(TargetSession *right, size_t tableSize) {
    if (ReaderFromEnvironment() != ReaderChoice::BySize) {
        return false;
    }
    bool loaded = right->pass.hold.Held() || KernelPassLoaded();
    // The kernel's notes are read only for a table between the two.
    bool pays = tableSize >= kPassBreakEven || (loaded && tableSize >= kPassSmallTable) ||
                (tableSize >= kPassBuiltKernelBreakEven && KernelPassBuiltForThisKernel());
    return pays && right->pass.hold.Take();
}

void ExpectEveryProcess(PassHold *hold) {
    if (ReaderFromEnvironment() == ReaderChoice::Bpf) {
        hold->Take();
    }
}

void KeepPassLoaded(PassHold *hold, const TargetSession &right) {
    if (right.pass.hold.Held()) {
        hold->Take();
    }
}

bool MachinePassPays(PassHold *hold, size_t processCount) {
    ReaderChoice choice = ReaderFromEnvironment();
    return (choice == ReaderChoice::Bpf ||
            (choice == ReaderChoice::BySize && processCount >= kMachinePassBreakEven)) &&
           hold->Take();
}

bool RunMachinePass(MachinePass *machine) {
    machine->processes.clear();
    machine->records.clear();
    std::vector<portspace_file_record> raw;
    std::vector<uint32_t> pathAt;
    if (RunKernelPass(0, &raw, &machine->paths, &pathAt) != 0) {
        return false;
    }
    // A process's table is its leader's: a thread with a table of its own
    // (clone without CLONE_FILES) is not what /proc/PID/fd shows. The walk
    // goes by task, each table in the order of its descriptors.
    std::vector<uint32_t> order(raw.size());
    for (size_t at = 0; at < order.size(); at++) {
        order[at] = static_cast<uint32_t>(at);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&raw](uint32_t a, uint32_t b) { return raw[a].tgid < raw[b].tgid; });
    machine->records.reserve(raw.size());
    for (size_t at = 0; at < order.size();) {
        uint32_t tgid = raw[order[at]].tgid;
        size_t end = at;
        while (end < order.size() && raw[order[end]].tgid == tgid) {
            end++;
        }
        auto first = static_cast<uint32_t>(machine->records.size());
        uint64_t startTime = 0;
        for (size_t one = at; one < end; one++) {
            const portspace_file_record &record = raw[order[one]];
            if (record.leader != 0) {
                startTime = record.startTime;
                machine->records.push_back(Decode(record, pathAt[order[one]]));
            }
        }
        auto count = static_cast<uint32_t>(machine->records.size()) - first;
        const PassRecord *records = machine->records.data() + first;
        // A process whose leader was walked twice (it cannot be) or out of
        // order gives nothing: /proc lists it.
        if (tgid == 0 || count == 0 || !AscendingByFd(records, records + count)) {
            machine->records.resize(first);
        } else {
            machine->processes.push_back(
                MachinePass::Process{static_cast<int>(tgid), startTime, first, count});
        }
        at = end;
    }
    return true;
}

bool ListFromMachinePass(TargetSession *right) {
    ForgetPassRecords(&right->pass);
    // This process's own table changes as the run goes: listed as it is.
    if (right->machine == nullptr && right->pid != getpid()) {
        right->machine = SharedMachinePass();
    }
    if (right->machine == nullptr) {
        return false;
    }
    const auto &processes = right->machine->processes;
    auto it = std::lower_bound(
        processes.begin(), processes.end(), right->pid,
        [](const MachinePass::Process &process, int pid) { return process.pid < pid; });
    if (it == processes.end() || it->pid != right->pid || !SameProcess(right, it->startTime)) {
        return false;
    }
    const PassRecord *first = right->machine->records.data() + it->first;
    right->pass.records.assign(first, first + it->count);
    // The paths go with the records: the machine's are the whole run's.
    for (PassRecord &record : right->pass.records) {
        if (record.pathLength > 0) {
            std::string_view path(right->machine->paths.data() + record.pathAt, record.pathLength);
            record.pathAt = static_cast<uint32_t>(right->pass.paths.size());
            right->pass.paths.append(path);
        }
    }
    right->pass.listed = true;
    return true;
}

void ForgetPassRecords(FilePass *pass) {
    pass->listed = false;
    pass->records.clear();
    pass->paths.clear();
    pass->commandRead = false;
}

bool ListByPass(TargetSession *right) {
    ForgetPassRecords(&right->pass);
    std::vector<portspace_file_record> raw;
    std::vector<uint32_t> pathAt;
    if (RunKernelPass(right->pid, &raw, &right->pass.paths, &pathAt) != 0 || raw.empty()) {
        return false; // an empty table tells nothing of whose it was: /proc's is cheap
    }
    // The pass read the process that had the pid then.
    if (!SameProcess(right, raw.front().startTime)) {
        return false;
    }
    // A thread with a descriptor table of its own (clone without
    // CLONE_FILES) is walked after the first: only the first task's table is
    // the process's.
    uint32_t tid = raw.front().tid;
    auto &records = right->pass.records;
    records.reserve(raw.size());
    for (size_t at = 0; at < raw.size(); at++) {
        if (raw[at].tid == tid) {
            records.push_back(Decode(raw[at], pathAt[at]));
        }
    }
    if (!AscendingByFd(records.data(), records.data() + records.size())) {
        ForgetPassRecords(&right->pass);
        return false;
    }
    right->pass.listed = true;
    return true;
}

PassText PassLinkText(const PassRecord &record, char (&text)[kPassTextSize], size_t *length,
                      unsigned *accessMode) {
    bool reads = (record.fileMode & kFmodeRead) != 0;
    bool writes = (record.fileMode & kFmodeWrite) != 0;
    uint32_t type = record.mode & S_IFMT;
    int written = -1;
    if ((record.flags & O_PATH) != 0 || (!reads && !writes)) {
        return PassText::AskProc;
    }
    if (record.magic == kPipeFsMagic && type == S_IFIFO) {
        written = snprintf(text, sizeof text, "pipe:[%llu]",
                           static_cast<unsigned long long>(record.inode));
    } else if (record.magic == kSockFsMagic && type == S_IFSOCK) {
        written = snprintf(text, sizeof text, "socket:[%llu]",
                           static_cast<unsigned long long>(record.inode));
    } else if (record.magic == kAnonInodeFsMagic) {
        size_t nameLength = strnlen(record.name, sizeof record.name);
        if (nameLength == 0 || nameLength + 1 >= sizeof record.name) {
            return PassText::AskProc; // perhaps cut short
        }
        written = snprintf(text, sizeof text, "anon_inode:%s", record.name);
    } else if (record.magic != kMqueueMagic && record.magic != kPidFsMagic &&
               record.magic != kPipeFsMagic && record.magic != kSockFsMagic &&
               (type == S_IFREG || type == S_IFDIR || type == S_IFLNK || type == S_IFBLK)) {
        return PassText::Skip; // a path that is no FIFO, terminal or queue
    } else {
        return PassText::AskProc;
    }
    if (written <= 0 || static_cast<size_t>(written) >= sizeof text) {
        return PassText::AskProc;
    }
    *length = static_cast<size_t>(written);
    *accessMode = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    return PassText::Known;
}

bool PassAccessModeOf(const PassRecord &record, uint64_t inode, uint64_t device,
                      unsigned *accessMode) {
    bool reads = (record.fileMode & kFmodeRead) != 0;
    bool writes = (record.fileMode & kFmodeWrite) != 0;
    if (record.inode != inode || record.device != device || (record.flags & O_PATH) != 0 ||
        (!reads && !writes)) {
        return false;
    }
    *accessMode = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    return true;
}

bool PassFifoPath(const FilePass &pass, const PassRecord &record, std::string_view *path) {
    // File systems whose stat gives another device than the super block's
    // (btrfs subvolumes, overlayfs, bcachefs): stat tells there.
    constexpr uint32_t kOwnDevices[] = {0x9123683E, 0x794C7630, 0xCA451A4E};
    if ((record.mode & S_IFMT) != S_IFIFO || record.magic == kPipeFsMagic ||
        record.pathLength == 0 || record.pathAt > pass.paths.size() ||
        pass.paths.size() - record.pathAt < record.pathLength ||
        std::find(std::begin(kOwnDevices), std::end(kOwnDevices), record.magic) !=
            std::end(kOwnDevices)) {
        return false;
    }
    unsigned accessMode = 0;
    if (!PassAccessModeOf(record, record.inode, record.device, &accessMode)) {
        return false;
    }
    *path = std::string_view(pass.paths.data() + record.pathAt, record.pathLength);
    return path->starts_with('/');
}

bool ListedByPass(const TargetSession &right, const PortEntry &entry) {
    if (!right.pass.listed) {
        return false;
    }
    const PassRecord *record = RecordOf(right, entry.fd);
    char text[kPassTextSize];
    size_t length = 0;
    unsigned accessMode = 0;
    std::string_view path;
    return record != nullptr &&
           (PassLinkText(*record, text, &length, &accessMode) == PassText::Known ||
            PassFifoPath(right.pass, *record, &path));
}

bool PassAnswersQueue(const TargetSession &right, const PortEntry &entry) {
    if (!ListedByPass(right, entry)) {
        return false;
    }
    const PassRecord *record = RecordOf(right, entry.fd);
    return record->magic == kSockFsMagic ||
           ((record->mode & S_IFMT) == S_IFIFO && record->countState != PORTSPACE_COUNT_NONE) ||
           (record->countKind == PORTSPACE_KIND_IO_URING &&
            record->countState != PORTSPACE_COUNT_NONE);
}

// The record the entry was listed from when the pass read its object as
// kind; nullptr otherwise.
const PassRecord *KindRecord(const TargetSession &right, const PortEntry &entry, PassKind kind) {
    if (!ListedByPass(right, entry)) {
        return nullptr;
    }
    const PassRecord *record = RecordOf(right, entry.fd);
    return record->countKind == static_cast<uint32_t>(kind) &&
                   record->countState != PORTSPACE_COUNT_NONE
               ? record
               : nullptr;
}

bool PassStatus(TargetSession *right, const PortEntry &entry, PassKind kind,
                mach_port_status_t *status) {
    const PassRecord *record = KindRecord(*right, entry, kind);
    if (record == nullptr) {
        return false;
    }
    bool hasLimit = kind == PassKind::Socket || kind == PassKind::IoUring;
    natural_t &unknown = right->statusUnknown.fields;
    if (record->countState == PORTSPACE_COUNT_KNOWN) {
        if (record->count <= UINT32_MAX) {
            status->mps_msgcount = static_cast<mach_port_msgcount_t>(record->count);
        } else {
            unknown |= PORT_STATUS_UNKNOWN_MSGCOUNT;
        }
        if (hasLimit) {
            status->mps_qlimit = record->limit;
        }
    } else if (record->countState == PORTSPACE_COUNT_UNTOLD) {
        unknown |= PORT_STATUS_UNKNOWN_MSGCOUNT;
    } else {
        // Moved, or too long to walk: whether a socket listens, and so what
        // its limit is, is not known either.
        unknown |= PORT_STATUS_UNKNOWN_MSGCOUNT | (hasLimit ? PORT_STATUS_UNKNOWN_QLIMIT : 0);
    }
    return true;
}

bool PassEpollItems(const TargetSession &right, const PortEntry &entry, uint64_t *count) {
    const PassRecord *record = KindRecord(right, entry, PassKind::Epoll);
    if (record == nullptr || record->countState != PORTSPACE_COUNT_KNOWN) {
        return false;
    }
    *count = record->count;
    return true;
}

bool PassAnswersMembers(const TargetSession &right, const PortEntry &entry) {
    uint64_t items = 0;
    return PassEpollItems(right, entry, &items) && items == 0;
}

bool PassEventCount(const TargetSession &right, const PortEntry &entry, uint64_t *count) {
    if (!ListedByPass(right, entry)) {
        return false;
    }
    const PassRecord *record = RecordOf(right, entry.fd);
    if (record->magic != kAnonInodeFsMagic || strcmp(record->name, "[eventfd]") != 0 ||
        record->countState != PORTSPACE_COUNT_KNOWN) {
        return false;
    }
    *count = record->count;
    return true;
}

bool PassEventId(const TargetSession &right, const PortEntry &entry, uint64_t *id) {
    if (!ListedByPass(right, entry)) {
        return false;
    }
    const PassRecord *record = RecordOf(right, entry.fd);
    if (record->magic != kAnonInodeFsMagic || strcmp(record->name, "[eventfd]") != 0 ||
        !record->eventIdKnown) {
        return false;
    }
    *id = record->eventId;
    return true;
}

bool PassPipeQueue(const TargetSession &right, const PortEntry &entry, mach_port_status_t *status,
                   bool *known) {
    if (!right.pass.listed) {
        return false;
    }
    const PassRecord *record = RecordOf(right, entry.fd);
    // The record counts only for the object the row names: the same inode,
    // and for a FIFO the same device.
    if (record == nullptr || (record->mode & S_IFMT) != S_IFIFO || record->inode != entry.inode ||
        record->countState == PORTSPACE_COUNT_NONE) {
        return false;
    }
    uint64_t device = DeviceOf(right.snapshot, entry);
    if (device != 0 && device != record->device) {
        return false;
    }
    *known = record->countState == PORTSPACE_COUNT_KNOWN && record->count <= UINT32_MAX;
    if (*known) {
        status->mps_msgcount = static_cast<mach_port_msgcount_t>(record->count);
        status->mps_qlimit = record->ringSize;
    }
    return true;
}

} // namespace linuxkernel
