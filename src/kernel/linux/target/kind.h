// What the layer knows of one kind of message-carrying descriptor, in one
// place: how it is recognised, its rights, its receive status (with its own
// check that the answer is for the listed object), its members and the file
// it denotes. Each kind's file in kinds/ defines one of these; kind_table.h
// lists them.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/target/file_id.h"

#include <cstdint>
#include <string_view>
#include <sys/stat.h>

namespace linuxkernel {

struct TargetSession;
struct PortEntry;
struct EndsQuery;
struct EndpointScan;
struct ScanEntry;

// A descriptor whose link text is a path, as the listing met it.
struct PathFacts {
    TargetSession *right;
    const char *name;          // the descriptor number as text
    const struct stat *status; // of the file it denotes, as the kernel has it cached
    uint64_t mountId = 0;      // of the mount it is on (statx); 0 when not told
};

// Fields left out of a kind's initializer are null, false or empty. Required:
// name, one of byText and byPath, and rights (or byAccessMode); a port set
// also members. Every other hook is optional: its callers skip it.
struct FdKindOps {
    const char *name = nullptr;

    // Recognition: by the whole link text, or, for a path, by what stat (and
    // the file system) say of the file. A kind has one of the two.
    bool (*byText)(std::string_view link) = nullptr;
    bool (*byPath)(const PathFacts &facts) = nullptr;
    // For links that read this, the inode in decimal and "]" ("pipe:[",
    // "socket:["): the entry's inode is taken from the text.
    std::string_view inodePrefix = {};

    // Rights: fixed, or by the access mode (read gives receive, write send).
    mach_port_type_t rights = 0;
    bool byAccessMode = false;

    // The receive status beyond the port-set count: mps_msgcount,
    // mps_qlimit, and mps_srights where more than the descriptor's own send
    // right gives it. KERN_INVALID_NAME when the object read is not the
    // listed one; another failure when the kernel did not say. nullptr: a
    // kind with nothing more to show.
    kern_return_t (*receiveStatus)(TargetSession *right, const PortEntry &entry,
                                   mach_port_status_t *status) = nullptr;
    // True when receiveStatus itself tells a replaced descriptor (the link
    // text cannot, as for every eventfd alike), so that the row need not look.
    bool statusChecksObject = false;
    // The status fields (PORT_STATUS_UNKNOWN_* bits) that no kernel view
    // gives for this kind: they show "???", never a number. receiveStatus
    // may add bits for one answer (TargetSession::statusUnknown).
    natural_t unknownFields = 0;

    // Turns the send right of each listed entry of this kind whose
    // receiving end the kernel reports gone (for that object alone) into a
    // dead name. Run once per listing of the report, not of the -e scan; it
    // leaves no answer behind for the wide columns, which read the kernel
    // anew. nullptr: no dead names.
    void (*markDeadNames)(TargetSession *right) = nullptr;

    // How many of the listed sets of this kind watch the entry (of
    // entryKind, whose fileId tells its file); false when that is not known.
    // nullptr: a kind whose descriptors watch nothing.
    bool (*watchers)(TargetSession *right, const PortEntry &entry, const FdKindOps &entryKind,
                     uint32_t *count) = nullptr;

    // A port set's members, valid until the next listing. nullptr: no set.
    kern_return_t (*members)(TargetSession *right, const PortEntry &entry, const uint32_t **names,
                             uint32_t *count) = nullptr;

    // The file the descriptor denotes, for matching epoll registrations;
    // false when it cannot be told. nullptr: never told, the registered
    // number decides.
    bool (*fileId)(TargetSession *right, const PortEntry &entry, FileId *id) = nullptr;

    // What the name denotes and who holds its other ends (-e), from the scan
    // of every process: the rule of the kind, in its file of ends/. nullptr:
    // the row shows no ends.
    void (*otherEnds)(EndsQuery *query) = nullptr;
    // The number the kernel gives each open file of the kind (an eventfd's
    // "eventfd-id:"), read for descriptor fd from its process's fdinfo
    // directory: the same-file rule then finds holders by it and compares no
    // two files. False when it cannot be read. A number read is also a look
    // at the descriptor that tells all its link text would (a field only
    // this kind's files show, where every file of the kind has the same
    // link text): the row of the report's target takes it for its own.
    // nullptr: the kernel compares the files (kcmp).
    bool (*fileKey)(int fdinfoDirFd, uint32_t fd, uint64_t *key) = nullptr;
    // The same number from the kernel pass's record of the listed entry,
    // where the listing took one and it read the number; the scan then
    // reads no fdinfo for it. nullptr: the pass does not read it.
    bool (*passKey)(const TargetSession &right, const PortEntry &entry, uint64_t *key) = nullptr;
    // The word the rule puts before the link text in what the name denotes
    // ("fifo", "mqueue"); nullptr: the link text alone.
    const char *endsLabel = nullptr;
    // What the scan of every process keeps of the kind's descriptors beyond
    // the listing's entry, read while the process's /proc directory is at
    // hand. nullptr: nothing more.
    void (*scanned)(EndpointScan *scan, TargetSession *right, const PortEntry &entry,
                    ScanEntry *kept) = nullptr;
};

} // namespace linuxkernel
