// The kernel pass over one process's descriptors: for each open file, one
// portspace_file_record, with what the kernel keeps of its queue where that
// takes no more than a few reads. Nothing here takes a lock: a pipe that is
// read or written meanwhile is read again, and said to have moved when its
// ring does not keep still.
#include "vmlinux.h"

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "file_record.h"

char LICENSE[] SEC("license") = "GPL";

#define S_IFMT 00170000
#define S_IFIFO 0010000
#define S_IFSOCK 0140000
#define ANON_INODE_FS_MAGIC 0x09041934
#define SOCKFS_MAGIC 0x534F434B
#define PIPEFS_MAGIC 0x50495045

// Room for one path, for bpf_d_path: larger than the stack allows.
struct {
    __uint(type, BPF_MAP_TYPE_PERCPU_ARRAY);
    __uint(max_entries, 1);
    __type(key, __u32);
    __type(value, char[PORTSPACE_PATH_SIZE]);
} pathRoom SEC(".maps");

// More buffers than this are not summed: the default ring has 16, a 1 MiB
// pipe 256.
#define MAX_RING_WALK 65536
#define RING_READS 3

struct ring_walk {
    struct pipe_buffer *bufs;
    __u32 tail;
    __u32 mask;
    __u64 bytes;
};

static long AddBuffer(__u32 index, void *context) {
    struct ring_walk *walk = context;
    struct pipe_buffer *buffer = walk->bufs + ((walk->tail + index) & walk->mask);
    unsigned int length = 0;
    bpf_probe_read_kernel(&length, sizeof length, &buffer->len);
    walk->bytes += length;
    return 0;
}

// The bytes a pipe holds, as FIONREAD sums them: the lengths of the buffers
// from tail to head.
static void ReadPipe(struct pipe_inode_info *pipe, struct portspace_file_record *record) {
    __u32 ringSize = BPF_CORE_READ(pipe, ring_size);
    record->ringSize = ringSize;
    record->countState = PORTSPACE_COUNT_MOVED;
    record->countKind = PORTSPACE_KIND_PIPE;
    if (ringSize == 0 || (ringSize & (ringSize - 1)) != 0) {
        return;
    }
    for (int attempt = 0; attempt < RING_READS; attempt++) {
        __u32 head = BPF_CORE_READ(pipe, head);
        __u32 tail = BPF_CORE_READ(pipe, tail);
        __u32 used = head - tail;
        if (used > ringSize) {
            continue; // head and tail read from two moments
        }
        if (used > MAX_RING_WALK) {
            record->countState = PORTSPACE_COUNT_LONG;
            return;
        }
        struct ring_walk walk = {
            .bufs = BPF_CORE_READ(pipe, bufs),
            .tail = tail,
            .mask = ringSize - 1,
            .bytes = 0,
        };
        bpf_loop(used, AddBuffer, &walk, 0);
        if (BPF_CORE_READ(pipe, head) == head && BPF_CORE_READ(pipe, tail) == tail) {
            record->count = walk.bytes;
            record->countState = PORTSPACE_COUNT_KNOWN;
            return;
        }
    }
}

static int IsEventFd(const char *name) {
    const char eventFd[] = "[eventfd]";
    for (int i = 0; i < (int)sizeof eventFd; i++) {
        if (name[i] != eventFd[i]) {
            return 0;
        }
    }
    return 1;
}

// The anon inode's name is literal (NUL included).
static __always_inline int SameName(const char *name, const char *literal, int size) {
    for (int i = 0; i < size; i++) {
        if (name[i] != literal[i]) {
            return 0;
        }
    }
    return 1;
}
#define NAME_IS(name, literal) SameName((name), literal, sizeof literal)

#define AF_UNIX 1
#define AF_INET 2
#define AF_INET6 10
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_SEQPACKET 5
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define TCP_CLOSE 7
#define TCP_LISTEN 10
// A state read before and after its numbers: a socket, ring or timer that
// changed meanwhile is read again, then said to have moved.
#define STATE_READS 3
// Buffers of a unix queue summed at most; epoll items counted at most
// (walking one item takes up to three steps).
#define MAX_QUEUE_WALK 65536
#define MAX_TREE_STEPS (3 * 65536)

struct queue_walk {
    struct sk_buff *next;
    struct sk_buff *head; // the list head, as a buffer pointer
    __u64 bytes;
    int broken;
};

// One record of a seqpacket queue: a record is read whole, so its length
// is what waits of it.
static long AddSkb(__u32 index, void *context) {
    struct queue_walk *walk = context;
    if (walk->next == walk->head) {
        return 1;
    }
    if (walk->next == NULL) {
        walk->broken = 1;
        return 1;
    }
    struct sk_buff *skb = walk->next;
    walk->bytes += BPF_CORE_READ(skb, len);
    walk->next = BPF_CORE_READ(skb, next);
    return 0;
}

// A unix socket's Recv-Q as unix_diag gives it: a listener's pending
// connections and its backlog; a stream's unread bytes (the count the
// socket keeps; a kernel without one leaves streams to /proc), a
// seqpacket's queued bytes, a datagram socket's next datagram. 0: not read,
// -1: moved.
static int ReadUnix(struct sock *sk, __u16 type, __u8 state, struct portspace_file_record *record) {
    __u32 length = BPF_CORE_READ(sk, sk_receive_queue.qlen);
    struct sk_buff *first = BPF_CORE_READ(sk, sk_receive_queue.next);
    if (state == TCP_LISTEN) {
        record->count = length;
        record->limit = BPF_CORE_READ(sk, sk_max_ack_backlog);
        return 1;
    }
    if (type == SOCK_STREAM) {
        if (!bpf_core_field_exists(struct unix_sock, inq_len)) {
            return 0;
        }
        struct unix_sock *unix = (struct unix_sock *)sk;
        int bytes = BPF_CORE_READ(unix, inq_len);
        record->count = bytes < 0 ? 0 : (__u64)bytes;
        return 1;
    }
    struct queue_walk walk = {
        .next = first,
        .head = (struct sk_buff *)&sk->sk_receive_queue,
        .bytes = 0,
        .broken = 0,
    };
    if (type == SOCK_DGRAM) {
        if (first != walk.head && first != NULL) {
            walk.bytes = BPF_CORE_READ(first, len);
        }
    } else {
        if (length > MAX_QUEUE_WALK) {
            return -1;
        }
        bpf_loop(length + 1, AddSkb, &walk, 0);
        if (walk.broken || walk.next != walk.head) {
            return -1;
        }
    }
    if (BPF_CORE_READ(sk, sk_receive_queue.qlen) != length ||
        BPF_CORE_READ(sk, sk_receive_queue.next) != first) {
        return -1;
    }
    record->count = walk.bytes;
    return 1;
}

// TCP as tcp_diag gives it: a listener's accept queue and backlog, else the
// bytes received and not read.
static int ReadTcp(struct sock *sk, __u8 state, struct portspace_file_record *record) {
    if (state == TCP_LISTEN) {
        record->count = BPF_CORE_READ(sk, sk_ack_backlog);
        record->limit = BPF_CORE_READ(sk, sk_max_ack_backlog);
        return 1;
    }
    struct tcp_sock *tcp = (struct tcp_sock *)sk;
    __u32 received = BPF_CORE_READ(tcp, rcv_nxt);
    __u32 copied = BPF_CORE_READ(tcp, copied_seq);
    int unread = (int)(received - copied);
    record->count = unread < 0 ? 0 : (__u64)unread;
    if (BPF_CORE_READ(tcp, rcv_nxt) != received || BPF_CORE_READ(tcp, copied_seq) != copied) {
        return -1;
    }
    return 1;
}

// UDP as /proc/net/udp gives it (udp_rqueue_get): the receive queue's
// memory less what the socket owes back.
static int ReadUdp(struct sock *sk, struct portspace_file_record *record) {
    struct udp_sock *udp = (struct udp_sock *)sk;
    int memory = BPF_CORE_READ(sk, sk_backlog.rmem_alloc.counter);
    int deficit = BPF_CORE_READ(udp, forward_deficit);
    if (memory - deficit < 0) {
        return -1;
    }
    record->count = (__u64)(memory - deficit);
    if (BPF_CORE_READ(sk, sk_backlog.rmem_alloc.counter) != memory ||
        BPF_CORE_READ(udp, forward_deficit) != deficit) {
        return -1;
    }
    return 1;
}

// The queue of a unix, TCP or UDP socket, where the /proc reader's sources
// list it: every unix socket, a TCP socket that is not closed (closed ones
// are in no table the dumps walk), a UDP socket that is bound (hashed).
// Other families are left to those sources.
static void ReadSocket(struct file *file, struct portspace_file_record *record) {
    struct socket *socket = BPF_CORE_READ(file, private_data);
    if (socket == NULL) {
        return;
    }
    struct sock *sk = BPF_CORE_READ(socket, sk);
    if (sk == NULL) {
        return;
    }
    __u16 family = BPF_CORE_READ(sk, __sk_common.skc_family);
    __u16 type = BPF_CORE_READ(sk, sk_type);
    __u16 protocol = BPF_CORE_READ(sk, sk_protocol);
    int inet = family == AF_INET || family == AF_INET6;
    int tcp = inet && type == SOCK_STREAM && protocol == IPPROTO_TCP;
    int udp = inet && type == SOCK_DGRAM && protocol == IPPROTO_UDP;
    if (family != AF_UNIX && !tcp && !udp) {
        return;
    }
    if (udp && BPF_CORE_READ(sk, __sk_common.skc_node.pprev) == NULL) {
        return;
    }
    for (int attempt = 0; attempt < STATE_READS; attempt++) {
        __u8 state = BPF_CORE_READ(sk, __sk_common.skc_state);
        if (tcp && state == TCP_CLOSE) {
            return;
        }
        record->count = 0;
        record->limit = 0;
        int kept = family == AF_UNIX ? ReadUnix(sk, type, state, record)
                   : tcp             ? ReadTcp(sk, state, record)
                                     : ReadUdp(sk, record);
        if (kept == 0) {
            return;
        }
        if (kept > 0 && BPF_CORE_READ(sk, __sk_common.skc_state) == state) {
            record->countKind = PORTSPACE_KIND_SOCKET;
            record->countState = PORTSPACE_COUNT_KNOWN;
            return;
        }
    }
    record->count = 0;
    record->limit = 0;
    record->countKind = PORTSPACE_KIND_SOCKET;
    record->countState = PORTSPACE_COUNT_MOVED;
}

// An in-order walk of an rb tree, one step a call: down to the left, then
// to the right child's leftmost, or up past the nodes whose right subtree
// is done.
enum tree_step { TREE_LEFT, TREE_NEXT, TREE_UP };

struct tree_walk {
    struct rb_node *node;
    __u64 count;
    int step;
    int done;
};

static long TreeStep(__u32 index, void *context) {
    struct tree_walk *walk = context;
    struct rb_node *node = walk->node;
    if (walk->step == TREE_LEFT) {
        struct rb_node *left = BPF_CORE_READ(node, rb_left);
        if (left != NULL) {
            walk->node = left;
        } else {
            walk->count++;
            walk->step = TREE_NEXT;
        }
    } else if (walk->step == TREE_NEXT) {
        struct rb_node *right = BPF_CORE_READ(node, rb_right);
        if (right != NULL) {
            walk->node = right;
            walk->step = TREE_LEFT;
        } else {
            walk->step = TREE_UP;
        }
    } else {
        struct rb_node *parent = (struct rb_node *)(BPF_CORE_READ(node, __rb_parent_color) & ~3UL);
        if (parent == NULL) {
            walk->done = 1;
            return 1;
        }
        if (BPF_CORE_READ(parent, rb_left) == node) {
            walk->count++;
            walk->step = TREE_NEXT;
        }
        walk->node = parent;
    }
    return 0;
}

static __u64 CountTree(struct rb_node *root, int *done) {
    struct tree_walk walk = {.node = root, .count = 0, .step = TREE_LEFT, .done = root == NULL};
    if (root != NULL) {
        bpf_loop(MAX_TREE_STEPS, TreeStep, &walk, 0);
    }
    *done = walk.done;
    return walk.count;
}

// An epoll set's items (its fdinfo's "tfd:" lines), counted in its tree
// with the root and leftmost node the same before and after; a set
// changed meanwhile has moved (its members are read from /proc).
static void ReadEpoll(struct file *file, struct portspace_file_record *record) {
    struct eventpoll *epoll = BPF_CORE_READ(file, private_data);
    if (epoll == NULL) {
        return;
    }
    record->countKind = PORTSPACE_KIND_EPOLL;
    record->countState = PORTSPACE_COUNT_MOVED;
    struct rb_node *root = BPF_CORE_READ(epoll, rbr.rb_root.rb_node);
    struct rb_node *leftmost = BPF_CORE_READ(epoll, rbr.rb_leftmost);
    int done = 0;
    __u64 count = CountTree(root, &done);
    if (!done) {
        record->countState = PORTSPACE_COUNT_LONG;
    } else if (BPF_CORE_READ(epoll, rbr.rb_root.rb_node) == root &&
               BPF_CORE_READ(epoll, rbr.rb_leftmost) == leftmost) {
        record->count = count;
        record->countState = PORTSPACE_COUNT_KNOWN;
    }
}

// An io_uring's completion ring as its fdinfo shows it: CqTail - CqHead
// waiting, cq_entries (CqMask + 1) slots.
static void ReadIoUring(struct file *file, struct portspace_file_record *record) {
    struct io_ring_ctx *ring = BPF_CORE_READ(file, private_data);
    if (ring == NULL) {
        return;
    }
    struct io_rings *rings = BPF_CORE_READ(ring, rings);
    if (rings == NULL) {
        return;
    }
    record->countKind = PORTSPACE_KIND_IO_URING;
    record->countState = PORTSPACE_COUNT_MOVED;
    for (int attempt = 0; attempt < STATE_READS; attempt++) {
        __u32 head = BPF_CORE_READ(rings, cq.head);
        __u32 tail = BPF_CORE_READ(rings, cq.tail);
        __u32 slots = BPF_CORE_READ(ring, cq_entries);
        if (BPF_CORE_READ(rings, cq.head) == head && BPF_CORE_READ(rings, cq.tail) == tail &&
            BPF_CORE_READ(ring, cq_entries) == slots && BPF_CORE_READ(ring, rings) == rings) {
            record->count = tail - head;
            record->limit = slots;
            record->countState = PORTSPACE_COUNT_KNOWN;
            return;
        }
    }
}

// A timerfd's expirations ("ticks:"); an expired periodic timer's count is
// not what a read would return (it re-arms when read), so untold.
static void ReadTimerFd(struct file *file, struct portspace_file_record *record) {
    struct timerfd_ctx *timer = BPF_CORE_READ(file, private_data);
    if (timer == NULL) {
        return;
    }
    record->countKind = PORTSPACE_KIND_TIMERFD;
    record->countState = PORTSPACE_COUNT_MOVED;
    for (int attempt = 0; attempt < STATE_READS; attempt++) {
        __u64 ticks = BPF_CORE_READ(timer, ticks);
        __s64 interval = BPF_CORE_READ(timer, tintv);
        if (BPF_CORE_READ(timer, ticks) == ticks && BPF_CORE_READ(timer, tintv) == interval) {
            record->count = ticks;
            record->countState =
                ticks != 0 && interval != 0 ? PORTSPACE_COUNT_UNTOLD : PORTSPACE_COUNT_KNOWN;
            return;
        }
    }
}

// Signals 1 to 31 (bit n - 1 for signal n); the rest are real-time.
#define STANDARD_SIGNALS ((1UL << 31) - 1)

// A signalfd's pending signals of its mask, for a process of one thread:
// the process's shared ones and the thread's own, each standard signal once
// per queue; a queued real-time signal is untold (the kernel shows that one
// waits, not how many). A process of several threads is left to /proc,
// which asks every thread.
static void ReadSignalFd(struct task_struct *task, struct file *file,
                         struct portspace_file_record *record) {
    struct signalfd_ctx *signals = BPF_CORE_READ(file, private_data);
    struct signal_struct *shared = BPF_CORE_READ(task, signal);
    if (signals == NULL || shared == NULL || BPF_CORE_READ(shared, nr_threads) != 1) {
        return;
    }
    // The context keeps the complement of the mask it was given.
    unsigned long mask = ~BPF_CORE_READ(signals, sigmask.sig[0]);
    record->countKind = PORTSPACE_KIND_SIGNALFD;
    record->countState = PORTSPACE_COUNT_MOVED;
    for (int attempt = 0; attempt < STATE_READS; attempt++) {
        unsigned long processWide = BPF_CORE_READ(shared, shared_pending.signal.sig[0]);
        unsigned long own = BPF_CORE_READ(task, pending.signal.sig[0]);
        if (BPF_CORE_READ(shared, shared_pending.signal.sig[0]) != processWide ||
            BPF_CORE_READ(task, pending.signal.sig[0]) != own ||
            BPF_CORE_READ(shared, nr_threads) != 1) {
            continue;
        }
        processWide &= mask;
        own &= mask;
        if (((processWide | own) & ~STANDARD_SIGNALS) != 0) {
            record->countState = PORTSPACE_COUNT_UNTOLD;
            return;
        }
        record->count = __builtin_popcountl(processWide) + __builtin_popcountl(own);
        record->countState = PORTSPACE_COUNT_KNOWN;
        return;
    }
}

// The anon-inode kinds beside eventfd, told by the inode's name.
static void ReadAnonKind(struct task_struct *task, struct file *file,
                         struct portspace_file_record *record) {
    if (NAME_IS(record->name, "[eventpoll]")) {
        ReadEpoll(file, record);
    } else if (NAME_IS(record->name, "[io_uring]")) {
        ReadIoUring(file, record);
    } else if (NAME_IS(record->name, "[timerfd]")) {
        ReadTimerFd(file, record);
    } else if (NAME_IS(record->name, "[signalfd]")) {
        ReadSignalFd(task, file, record);
    }
}

// The number of pid in the PID namespace at level, where the reader's
// namespace is ns; 0 when pid has none there.
static __u32 NumberIn(struct pid *pid, unsigned int level, struct pid_namespace *ns) {
    if (pid == NULL || BPF_CORE_READ(pid, level) < level) {
        return 0;
    }
    struct upid number = {};
    bpf_probe_read_kernel(&number, sizeof number, &pid->numbers[level]);
    return number.ns == ns ? (__u32)number.nr : 0;
}

// The walked task's process, numbered as the reader sees it: one walk over
// every task names each process by the pid the reader's /proc shows.
static void ReadProcess(struct task_struct *task, struct portspace_file_record *record) {
    struct task_struct *reader = (struct task_struct *)bpf_get_current_task();
    struct pid *own = BPF_CORE_READ(reader, thread_pid);
    if (own == NULL) {
        return;
    }
    unsigned int level = BPF_CORE_READ(own, level);
    struct upid ownNumber = {};
    bpf_probe_read_kernel(&ownNumber, sizeof ownNumber, &own->numbers[level]);
    struct task_struct *leader = BPF_CORE_READ(task, group_leader);
    record->tgid = NumberIn(BPF_CORE_READ(leader, thread_pid), level, ownNumber.ns);
    record->leader = leader == task;
}

SEC("iter/task_file")
int ListFiles(struct bpf_iter__task_file *ctx) {
    struct seq_file *seq = ctx->meta->seq;
    // Copied first: the verifier refuses a second read of the context's
    // pointer after its NULL check.
    struct task_struct *task = ctx->task;
    struct file *file = ctx->file;
    if (task == NULL || file == NULL) {
        return 0;
    }
    struct portspace_file_record record = {};
    struct inode *inode = BPF_CORE_READ(file, f_inode);
    record.fd = ctx->fd;
    record.tid = BPF_CORE_READ(task, pid);
    record.startTime = BPF_CORE_READ(task, start_boottime);
    record.inode = BPF_CORE_READ(inode, i_ino);
    record.mode = BPF_CORE_READ(inode, i_mode);
    record.device = BPF_CORE_READ(inode, i_sb, s_dev);
    record.magic = BPF_CORE_READ(inode, i_sb, s_magic);
    record.fileMode = BPF_CORE_READ(file, f_mode);
    record.flags = BPF_CORE_READ(file, f_flags);
    const unsigned char *name = BPF_CORE_READ(file, f_path.dentry, d_name.name);
    bpf_probe_read_kernel_str(record.name, sizeof record.name, name);
    ReadProcess(task, &record);
    char *path = NULL;
    if ((record.mode & S_IFMT) == S_IFIFO) {
        // i_pipe shares a union with i_cdev and i_link: read only for a FIFO
        // inode, which pipefs's are too.
        struct pipe_inode_info *pipe = BPF_CORE_READ(inode, i_pipe);
        if (pipe != NULL) {
            ReadPipe(pipe, &record);
        }
        // A FIFO's link is its path: d_path, as /proc's readlink writes it,
        // in the same read as the inode.
        __u32 zero = 0;
        path = record.magic != PIPEFS_MAGIC ? bpf_map_lookup_elem(&pathRoom, &zero) : NULL;
        if (path != NULL) {
            long length = bpf_d_path((struct path *)&file->f_path, path, PORTSPACE_PATH_SIZE);
            record.pathLength = length > 0 && length <= PORTSPACE_PATH_SIZE ? (__u32)length : 0;
        }
    } else if (record.magic == ANON_INODE_FS_MAGIC && IsEventFd(record.name)) {
        struct eventfd_ctx *counter = BPF_CORE_READ(file, private_data);
        if (counter != NULL) {
            record.count = BPF_CORE_READ(counter, count);
            record.countState = PORTSPACE_COUNT_KNOWN;
            record.countKind = PORTSPACE_KIND_EVENTFD;
            if (bpf_core_field_exists(counter->id)) {
                record.eventId = (__u32)BPF_CORE_READ(counter, id);
                record.eventIdKnown = 1;
            }
        }
    } else if (record.magic == SOCKFS_MAGIC && (record.mode & S_IFMT) == S_IFSOCK) {
        ReadSocket(file, &record);
    } else if (record.magic == ANON_INODE_FS_MAGIC) {
        ReadAnonKind(task, file, &record);
    }
    bpf_seq_write(seq, &record, sizeof record);
    __u32 length = record.pathLength;
    if (path != NULL && length > 0 && length <= PORTSPACE_PATH_SIZE) {
        bpf_seq_write(seq, path, length);
    }
    return 0;
}
