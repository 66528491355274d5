/* One descriptor as the kernel pass over a task's files writes it: shared by
 * the BPF program (built against vmlinux.h) and the loader (built against
 * the system's headers), so it uses only the kernel's fixed-width types. */
#ifndef PORTSPACE_FILE_RECORD_H
#define PORTSPACE_FILE_RECORD_H

/* What the pass could say of a kind's own number. */
enum portspace_count_state {
    PORTSPACE_COUNT_NONE = 0,  /* the kind has none the pass reads */
    PORTSPACE_COUNT_KNOWN = 1, /* count holds it */
    PORTSPACE_COUNT_MOVED = 2, /* a pipe whose ring moved on every read of it */
    PORTSPACE_COUNT_LONG = 3,  /* a ring longer than the pass walks */
    /* The kernel keeps no number /proc would show, only that something
     * waits (an expired periodic timer, a queued real-time signal). */
    PORTSPACE_COUNT_UNTOLD = 4,
};

/* Whose number count (and limit) is: the kind the pass read it as. */
enum portspace_count_kind {
    PORTSPACE_KIND_NONE = 0,
    PORTSPACE_KIND_PIPE = 1,     /* count the bytes buffered, ringSize the slots */
    PORTSPACE_KIND_EVENTFD = 2,  /* count the counter */
    PORTSPACE_KIND_SOCKET = 3,   /* count the Recv-Q (a listener's pending connections),
                                    limit a listener's backlog (else 0) */
    PORTSPACE_KIND_EPOLL = 4,    /* count the items registered */
    PORTSPACE_KIND_IO_URING = 5, /* count the completions not reaped, limit the ring's slots */
    PORTSPACE_KIND_TIMERFD = 6,  /* count the expirations */
    PORTSPACE_KIND_SIGNALFD = 7, /* count the standard signals of its mask pending */
};

#define PORTSPACE_NAME_SIZE 32
/* The longest path a record carries (PATH_MAX). */
#define PORTSPACE_PATH_SIZE 4096

struct portspace_file_record {
    __u64 inode;
    __u64 device;    /* the super block's s_dev, in the kernel's encoding */
    __u64 startTime; /* the task's start_boottime, ns */
    __u64 count;     /* the kind's number: see portspace_count_kind */
    __u32 fd;
    __u32 tid;
    __u32 magic;    /* the file system's s_magic */
    __u32 mode;     /* the inode's i_mode */
    __u32 fileMode; /* f_mode (FMODE_READ 1, FMODE_WRITE 2) */
    __u32 flags;    /* f_flags */
    __u32 ringSize; /* pipe or FIFO: buffer slots */
    __u32 countState;
    char name[PORTSPACE_NAME_SIZE]; /* the dentry's name (an anon inode's "[eventfd]") */
    __u32 limit;                    /* see portspace_count_kind */
    __u32 countKind;                /* portspace_count_kind */
    /* The walked task's process as the reading process's PID namespace
     * numbers it (0 where it has no number there), and whether the task is
     * that process's leader, whose table /proc/PID/fd shows. */
    __u32 tgid;
    __u32 leader;
    /* eventfd: the eventfd_ctx's id, which fdinfo prints as eventfd-id */
    __u32 eventId;
    __u32 eventIdKnown;
    /* A FIFO: the bytes of its path as /proc's link shows it, NUL included,
     * that follow the record in the pass's output; 0 when none follow. */
    __u32 pathLength;
};

#endif
