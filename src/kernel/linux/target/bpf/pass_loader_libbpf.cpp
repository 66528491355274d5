// The kernel pass through libbpf: the program (file_pass.bpf.c, its skeleton
// generated at build time) is loaded when first wanted and kept while any
// share of it is held; each target gets an iterator link of its own,
// limited to its process (or, for every process, one link unlimited), read
// to the end and closed.
#include "kernel/linux/target/bpf/pass_loader.h"

#include "kernel/linux/target/bpf/kernel_identity.h"

#include "file_pass.skel.h"
#include "file_pass_btf.h"

#include <bpf/bpf.h>
#include <bpf/libbpf.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// CAP_BPF and CAP_PERFMON, by number: older headers lack the names.
constexpr unsigned kCapPerfmon = 38;
constexpr unsigned kCapBpf = 39;

// Without the capabilities the load would only fail, after libbpf had spent
// its time parsing the kernel's type information: not tried at all then.
bool MayLoad() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    auto has = [&data](unsigned cap) {
        return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
    };
    return has(CAP_SYS_ADMIN) || (has(kCapBpf) && has(kCapPerfmon));
}

// libbpf reports to stderr by default; the tool's output must not change
// when the pass is not to be had.
int Quiet(enum libbpf_print_level, const char *, va_list) {
    return 0;
}

struct LoadedPass {
    file_pass *program = nullptr;
    size_t shares = 0;
    // A run that has loaded the program twice reads table after table (-a,
    // several large targets): from then on it stays loaded until the run
    // ends, instead of costing a load per table.
    unsigned loads = 0;
    bool failed = false; // a load failed: not tried again in this run
    LoadedPass() = default;
    LoadedPass(const LoadedPass &) = delete;
    LoadedPass &operator=(const LoadedPass &) = delete;
    ~LoadedPass() { file_pass__destroy(program); }
};

LoadedPass &Pass() {
    static LoadedPass pass;
    return pass;
}

struct LinkGuard {
    bpf_link *link;
    ~LinkGuard() { bpf_link__destroy(link); }
};

struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

file_pass *OpenAndLoad(const bpf_object_open_opts *options) {
    file_pass *program = file_pass__open_opts(options);
    if (program == nullptr || file_pass__load(program) != 0) {
        file_pass__destroy(program);
        return nullptr;
    }
    return program;
}

bool WriteAll(int fd, const unsigned char *bytes, size_t size) {
    while (size > 0) {
        ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

// The load with the type information made at build time for this kernel:
// libbpf relocates against those few types instead of searching the whole
// kernel's. They reach libbpf as a file that is no file on disk, a memfd
// named through /proc/self/fd, closed as soon as the load is over.
file_pass *LoadWithBuiltBtf() {
    FdGuard memory{memfd_create("portspace-pass-btf", MFD_CLOEXEC)};
    if (memory.fd < 0 || !WriteAll(memory.fd, kPassBtf, kPassBtfSize)) {
        return nullptr;
    }
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", memory.fd);
    bpf_object_open_opts options{};
    options.sz = sizeof options;
    options.btf_custom_path = path;
    return OpenAndLoad(&options);
}

// With the build's type information where this is the kernel it was made
// for; elsewhere, or where that load fails, as libbpf loads by itself.
file_pass *LoadProgram() {
    if (KernelPassBuiltForThisKernel()) {
        if (file_pass *program = LoadWithBuiltBtf()) {
            return program;
        }
    }
    return OpenAndLoad(nullptr);
}

} // namespace

bool AcquireKernelPass() {
    LoadedPass &pass = Pass();
    if (pass.program == nullptr) {
        // Without the capabilities it would only fail: tried again later,
        // as they may have been given meanwhile; cheap to ask.
        if (pass.failed || !MayLoad()) {
            return false;
        }
        libbpf_set_print(Quiet);
        file_pass *program = LoadProgram();
        if (program == nullptr) {
            pass.failed = true;
            return false;
        }
        pass.program = program;
        pass.loads++;
    }
    pass.shares++;
    return true;
}

void ReleaseKernelPass() {
    LoadedPass &pass = Pass();
    if (pass.shares > 0 && --pass.shares == 0 && pass.loads < 2) {
        file_pass__destroy(pass.program);
        pass.program = nullptr;
    }
}

bool KernelPassLoaded() {
    return Pass().program != nullptr;
}

bool KernelPassBuiltForThisKernel() {
    return IsKernelBuiltFor(kPassBuildKernel, kPassBuildKernelSize, kKernelNotesPath);
}

int RunKernelPass(int pid, std::vector<portspace_file_record> *records, std::string *paths,
                  std::vector<uint32_t> *pathAt) {
    records->clear();
    paths->clear();
    pathAt->clear();
    LoadedPass &pass = Pass();
    if (pass.program == nullptr || pid < 0) {
        return EINVAL;
    }
    bpf_iter_link_info info{};
    info.task.pid = static_cast<__u32>(pid);
    bpf_iter_attach_opts options{};
    options.sz = sizeof options;
    if (pid != 0) {
        options.link_info = &info;
        options.link_info_len = sizeof info;
    }
    LinkGuard link{bpf_program__attach_iter(pass.program->progs.ListFiles, &options)};
    if (link.link == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    FdGuard iter{bpf_iter_create(bpf_link__fd(link.link))};
    if (iter.fd < 0) {
        return errno != 0 ? errno : EIO;
    }
    // Whole records arrive in the order written; a read may end inside one,
    // so the bytes are gathered first.
    std::vector<char> bytes;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = read(iter.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    // Each record, then the path it says follows it.
    for (size_t at = 0; at < bytes.size();) {
        portspace_file_record record;
        if (bytes.size() - at < sizeof record) {
            return EIO;
        }
        memcpy(&record, bytes.data() + at, sizeof record);
        at += sizeof record;
        uint32_t offset = UINT32_MAX;
        if (record.pathLength > 0) {
            if (record.pathLength > PORTSPACE_PATH_SIZE || bytes.size() - at < record.pathLength ||
                bytes[at + record.pathLength - 1] != '\0') {
                return EIO;
            }
            offset = static_cast<uint32_t>(paths->size());
            paths->append(bytes.data() + at, record.pathLength - 1);
            at += record.pathLength;
        }
        records->push_back(record);
        pathAt->push_back(offset);
    }
    return 0;
}

} // namespace linuxkernel
