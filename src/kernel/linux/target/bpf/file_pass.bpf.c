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
#define ANON_INODE_FS_MAGIC 0x09041934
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
            if (bpf_core_field_exists(counter->id)) {
                record.eventId = (__u32)BPF_CORE_READ(counter, id);
                record.eventIdKnown = 1;
            }
        }
    }
    bpf_seq_write(seq, &record, sizeof record);
    __u32 length = record.pathLength;
    if (path != NULL && length > 0 && length <= PORTSPACE_PATH_SIZE) {
        bpf_seq_write(seq, path, length);
    }
    return 0;
}
