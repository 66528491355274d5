// A file system of its own over /dev/fuse, with no library: mounts at DIR a
// root holding one regular file "file" and one FIFO "fifo", answers until a
// line arrives on standard input, then stops answering (it keeps the device
// open, so every request waits for it), and exits at the end of standard
// input. Attributes are never cached: every stat that may ask the server
// does. Root only (mount).
//   fuse_server DIR
// Prints "ready" once mounted, "stopped" once it no longer answers.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kFileNode = 2;
constexpr uint64_t kFifoNode = 3;

void FillAttr(uint64_t node, fuse_attr *attr) {
    *attr = fuse_attr{};
    attr->ino = node;
    attr->nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr->mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755
                 : node == kFileNode  ? S_IFREG | 0644
                                      : S_IFIFO | 0666;
    attr->size = node == kFileNode ? 5 : 0;
    attr->blksize = 4096;
}

void Reply(int device, uint64_t unique, int error, const void *body, size_t length) {
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(sizeof header + (error == 0 ? length : 0));
    header.error = -error;
    header.unique = unique;
    std::vector<char> message(header.len);
    memcpy(message.data(), &header, sizeof header);
    if (error == 0 && length != 0) {
        memcpy(message.data() + sizeof header, body, length);
    }
    if (write(device, message.data(), message.size()) < 0) {
        // The kernel dropped the request (interrupted): nothing to answer.
    }
}

// One request; false when the file system is gone.
bool Serve(int device) {
    std::vector<char> buffer(1 << 20);
    ssize_t got = read(device, buffer.data(), buffer.size());
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) {
        return got >= 0 || errno == EINTR || errno == ENOENT;
    }
    fuse_in_header in{};
    memcpy(&in, buffer.data(), sizeof in);
    const char *body = buffer.data() + sizeof in;
    switch (in.opcode) {
    case FUSE_INIT: {
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_readahead = 65536;
        out.max_write = 65536;
        out.time_gran = 1;
        Reply(device, in.unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_LOOKUP: {
        uint64_t node = strcmp(body, "file") == 0   ? kFileNode
                        : strcmp(body, "fifo") == 0 ? kFifoNode
                                                    : 0;
        if (in.nodeid != FUSE_ROOT_ID || node == 0) {
            Reply(device, in.unique, ENOENT, nullptr, 0);
            break;
        }
        fuse_entry_out out{};
        out.nodeid = node;
        FillAttr(node, &out.attr);
        Reply(device, in.unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_GETATTR: {
        fuse_attr_out out{};
        FillAttr(in.nodeid, &out.attr);
        Reply(device, in.unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = in.nodeid;
        Reply(device, in.unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_READ: {
        Reply(device, in.unique, 0, "data\n", 5);
        break;
    }
    case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.namelen = 255;
        Reply(device, in.unique, 0, &out, sizeof out);
        break;
    }
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
        break;
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_FLUSH:
        Reply(device, in.unique, 0, nullptr, 0);
        break;
    default:
        Reply(device, in.unique, ENOSYS, nullptr, 0);
        break;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuse_server DIR\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        fprintf(stderr, "fuse_server: /dev/fuse: %s\n", strerror(errno));
        return 1;
    }
    std::string options = "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    if (mount("portspace-test", argv[1], "fuse.portspace-test", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
        fprintf(stderr, "fuse_server: mount: %s\n", strerror(errno));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    pollfd waits[2] = {{device, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (poll(waits, 2, -1) < 0 && errno != EINTR) {
            return 1;
        }
        if ((waits[1].revents & (POLLIN | POLLHUP)) != 0) {
            break;
        }
        if ((waits[0].revents & POLLIN) != 0 && !Serve(device)) {
            return 0;
        }
    }
    printf("stopped\n");
    fflush(stdout);
    // Hung: the device stays open and unread until standard input ends.
    char line[64];
    while (read(STDIN_FILENO, line, sizeof line) > 0) {
    }
    return 0;
}
