// The kernel pass: where the tool may load it (root, or CAP_BPF with
// CAP_PERFMON) and the table is large enough to pay for the load, one BPF
// walk of the target's descriptors lists the table and reads what /proc does
// not show (the bytes waiting in a pipe). /proc stays the reference: every
// descriptor the pass cannot describe on its own is asked there, and without
// the pass the listing is /proc's alone.
#pragma once

#include "kernel/kernel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace linuxkernel {

struct TargetSession;
struct PortEntry;

// One descriptor as the pass read it.
struct PassRecord {
    uint64_t inode;
    uint64_t device; // as stat gives st_dev
    uint64_t count;
    uint32_t fd;
    uint32_t magic;
    uint32_t mode;     // i_mode
    uint32_t fileMode; // FMODE_READ 1, FMODE_WRITE 2
    uint32_t flags;    // f_flags
    uint32_t ringSize;
    uint32_t countState; // portspace_count_state
    char name[32];       // NUL-terminated
    uint32_t limit;      // a listener's backlog, an io_uring's completion slots
    uint32_t countKind;  // portspace_count_kind: the kind count was read as
    uint32_t eventId;    // an eventfd's id (fdinfo's eventfd-id), where eventIdKnown
    bool eventIdKnown;
    uint32_t pathAt;     // a FIFO's path: in the holder's paths (FilePass, MachinePass)
    uint32_t pathLength; // 0 when the pass gave none
};

// The kinds whose receive status the pass reads beside pipes and eventfds.
enum class PassKind : uint32_t { Socket = 3, Epoll = 4, IoUring = 5, TimerFd = 6, SignalFd = 7 };

// A share in the loaded pass: the program stays loaded while any is held,
// and is unloaded (its descriptors closed) when the last is let go.
class PassHold {
  public:
    PassHold() = default;
    PassHold(const PassHold &) = delete;
    PassHold &operator=(const PassHold &) = delete;
    PassHold(PassHold &&other) noexcept;
    PassHold &operator=(PassHold &&other) noexcept;
    ~PassHold();

    // Loads the pass unless someone holds it; true while this one holds it.
    bool Take();
    bool Held() const { return held_; }

  private:
    bool held_ = false;
};

// What the last listing took from the pass; empty when it took nothing.
struct FilePass {
    PassHold hold; // kept from the first listing that used the pass to the right's release
    bool listed = false;
    std::vector<PassRecord> records; // ascending by fd
    std::string paths;               // the records' paths
    // The command name, from the read of the process's stat that showed the
    // records to be its own; empty when that read did not take place.
    char command[MAXCOMLEN + 1] = {};
    bool commandRead = false;
};

// The pass over every process at once (-a, -e): each process's records as
// its leader's table held them, for the listings of the run to take. A
// process that started after it, or whose leader held no table then, has
// none here.
struct MachinePass {
    struct Process {
        int pid;            // as this process's PID namespace numbers it
        uint64_t startTime; // its leader's start_boottime, ns
        uint32_t first;     // into records
        uint32_t count;
    };
    std::vector<Process> processes;  // ascending by pid
    std::vector<PassRecord> records; // by process, then ascending by fd
    std::string paths;               // the records' paths
};

// How the listing takes a record.
enum class PassText {
    Known,   // the link text and access mode below are the kernel's
    AskProc, // a path, or a file the record alone does not name: /proc decides
    Skip,    // no descriptor that carries messages
};

// True when the environment asks for the pass and it loads: it is tried
// before /proc counts the table. The right then holds it.
bool PassForced(TargetSession *right);

// True when the pass pays for a table of tableSize descriptors and is
// loaded: one that pays for the load, or, once loaded, one large enough to
// pay for a pass. The right then holds it.
bool PassPaysFor(TargetSession *right, size_t tableSize);

// Said before every process is read (-e): the forced pass is loaded once
// into *hold for all of them.
void ExpectEveryProcess(PassHold *hold);

// After right's table was read for -e: a pass that the table loaded stays
// loaded (in *hold) for the other tables of the run.
void KeepPassLoaded(PassHold *hold, const TargetSession &right);

// True when the environment forces the pass, or, left to choose, when
// processCount processes are enough to pay for a load and one walk over
// them all, and the pass is loaded; *hold then holds it.
bool MachinePassPays(PassHold *hold, size_t processCount);

// Runs the loaded pass once over every process into *machine; false, with
// it empty, when the pass failed.
bool RunMachinePass(MachinePass *machine);

// The pass over every process of a run that reports on every process (-a,
// SharedReadsCoverEveryProcess), run when a listing first asks for it and
// where it pays; nullptr otherwise. Kept with the shared reads.
const MachinePass *SharedMachinePass();

// Takes the records of the right's process from the run's machine pass
// (TargetSession::machine, else SharedMachinePass, never for this process's
// own table) into right->pass; false when it has none, or when they cannot
// be shown to be that process's (the pid reused since).
bool ListFromMachinePass(TargetSession *right);

// Forgets the records of the last listing but keeps the hold; never
// allocates.
void ForgetPassRecords(FilePass *pass);

// Runs the loaded pass over the right's process; true with right->pass
// filled, false when it failed or its records cannot be shown to be that
// process's (the listing is /proc's then).
bool ListByPass(TargetSession *right);

// The link text /proc shows for the record's descriptor, and its access
// mode (O_RDONLY, O_WRONLY, O_RDWR), where the record tells them.
inline constexpr size_t kPassTextSize = 64;
PassText PassLinkText(const PassRecord &record, char (&text)[kPassTextSize], size_t *length,
                      unsigned *accessMode);

// The access mode the record gives (O_RDONLY, O_WRONLY, O_RDWR) when it is
// of the file (inode, device) that stat showed for its descriptor since, and
// gives one.
bool PassAccessModeOf(const PassRecord &record, uint64_t inode, uint64_t device,
                      unsigned *accessMode);

// A FIFO's path, as /proc's link would show it, from the record, which
// then names the FIFO on its own (its inode, device and access mode); false
// for another record, or where stat gives another device than the pass.
bool PassFifoPath(const FilePass &pass, const PassRecord &record, std::string_view *path);

// True when the entry was listed from the pass's record of its object: the
// row's rights come from that one read, and no later look is needed.
bool ListedByPass(const TargetSession &right, const PortEntry &entry);

// True when the row the pass listed needs no look at the live table for its
// receive status either: a pipe or an io_uring, whose queue the record has,
// or a socket, whose queue the record has or is asked by the inode the
// record gave.
bool PassAnswersQueue(const TargetSession &right, const PortEntry &entry);

// The receive status cells the pass read for the row's object, read as kind:
// mps_msgcount, and for a socket and an io_uring mps_qlimit. True when the
// entry was listed from a record that read them; a value that did not keep
// still while read, that the field cannot hold, or that the kernel does not
// keep (an expired periodic timer's count, queued real-time signals) leaves
// its cell "???" (right->statusUnknown). False: the kind asks /proc.
bool PassStatus(TargetSession *right, const PortEntry &entry, PassKind kind,
                mach_port_status_t *status);

// An epoll set's item count as the pass read it; false when it did not.
bool PassEpollItems(const TargetSession &right, const PortEntry &entry, uint64_t *count);

// True when the pass read the port set's members with the file it listed
// (an epoll set it found empty), so that its row needs no look at the live
// table.
bool PassAnswersMembers(const TargetSession &right, const PortEntry &entry);
// An eventfd's id (fdinfo's eventfd-id) from the record the pass listed it
// from; false when the pass did not list it or did not read the id.
bool PassEventId(const TargetSession &right, const PortEntry &entry, uint64_t *id);

// An eventfd's counter from the record the pass listed it from; false when
// the pass did not list it.
bool PassEventCount(const TargetSession &right, const PortEntry &entry, uint64_t *count);

// A pipe's or FIFO's queue from the pass: mps_msgcount the bytes buffered,
// mps_qlimit the ring's slots. True when the record of the entry's object
// gave them; *known false when it read a ring that kept moving (or one too
// long to walk), so that the count is not known.
bool PassPipeQueue(const TargetSession &right, const PortEntry &entry, mach_port_status_t *status,
                   bool *known);

// The reader the environment asks for: PORTSPACE_READER=proc or =bpf; any
// other value, or none, lets the table's size decide.
enum class ReaderChoice { BySize, Proc, Bpf };
ReaderChoice ReaderFromEnvironment();

// Descriptors from which the pass pays for its load, measured
// (bench/kernel_pass): about even at 8000 (at 6000 for -w) since it reads
// every kind's queue, whose types and code cost the load about 25 ms more.
inline constexpr size_t kPassBreakEven = 8192;
// The same on the kernel the build made the pass's type information for,
// whose load takes half as long: plain 1.09x of the floor against /proc's
// 1.03x at 5000, 0.95x against 1.02x at 6000 (-w even at 4000).
inline constexpr size_t kPassBuiltKernelBreakEven = 6144;
// Once loaded, a pass (a link, an iterator, a read, the start-time check)
// costs about what /proc spends on this many descriptors.
inline constexpr size_t kPassSmallTable = 16;
// Processes from which one pass over all of them pays for the load, left
// to choose (-e), measured: at 250 processes the forced pass took 1.6x
// /proc's time for -a -e -j, at 1,000 0.87x for -a -e -j but 1.13x for
// -e PID, whose reports take one listing only.
inline constexpr size_t kMachinePassBreakEven = 1500;

} // namespace linuxkernel
