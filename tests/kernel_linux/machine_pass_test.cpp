// The kernel pass over every process at once (-a, -e): each process's table
// once, as its leader holds it (a thread that shares it is not walked again,
// one with a table of its own is left out), under the pid this PID namespace
// gives it, with an eventfd's id equal to its fdinfo's eventfd-id; and the
// listing takes a process's records only while its start time is the
// pass's.
#include "kernel/linux/proc/proc_text.h"
#include "kernel/linux/target/file_pass.h"
#include "kernel/linux/target/session.h"
#include "own_pid_namespace.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A child whose leader holds two eventfds and a pipe, with a thread that
// shares the table and one that unshared it and opened an eventfd of its
// own. Reports that thread's descriptor number once all is in place.
class ThreadedChild {
  public:
    ThreadedChild() {
        int ready[2];
        if (pipe(ready) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            Run(ready[1]);
        }
        close(ready[1]);
        if (pid_ > 0 && read(ready[0], &ownFd_, sizeof ownFd_) != sizeof ownFd_) {
            ownFd_ = -1;
        }
        close(ready[0]);
    }
    ThreadedChild(const ThreadedChild &) = delete;
    ThreadedChild &operator=(const ThreadedChild &) = delete;
    ~ThreadedChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    int ownFd() const { return ownFd_; } // only in the unsharing thread's table

  private:
    [[noreturn]] static void Run(int ready) {
        int fds[2];
        if (eventfd(3, 0) < 0 || eventfd(0, EFD_NONBLOCK) < 0 || pipe(fds) != 0) {
            _exit(1);
        }
        pthread_t sharing;
        pthread_t unsharing;
        pthread_create(&sharing, nullptr, Sleep, nullptr);
        pthread_create(&unsharing, nullptr, Unshare, reinterpret_cast<void *>(intptr_t{ready}));
        pause();
        _exit(0);
    }
    static void *Sleep(void *) {
        pause();
        return nullptr;
    }
    static void *Unshare(void *argument) {
        auto ready = static_cast<int>(reinterpret_cast<intptr_t>(argument));
        int own = unshare(CLONE_FILES) == 0 ? eventfd(9, 0) : -1;
        if (write(ready, &own, sizeof own) != sizeof own) {
            _exit(1);
        }
        pause();
        return nullptr;
    }

    pid_t pid_ = -1;
    int ownFd_ = -1;
};

// The descriptors of pid's table as /proc lists them.
std::vector<uint32_t> ProcFds(pid_t pid) {
    std::vector<uint32_t> fds;
    std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        return fds;
    }
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            fds.push_back(static_cast<uint32_t>(std::stoul(entry->d_name)));
        }
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// fdinfo's eventfd-id of pid's fd, or -1.
long long FdinfoEventId(pid_t pid, uint32_t fd) {
    std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd);
    char text[512];
    int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = file >= 0 ? read(file, text, sizeof text) : -1;
    if (file >= 0) {
        close(file);
    }
    std::string_view value;
    uint64_t id = 0;
    return got > 0 &&
                   linuxkernel::FindField(std::string_view(text, static_cast<size_t>(got)),
                                          "eventfd-id:", &value) &&
                   linuxkernel::ParseNumber(value, 10, &id)
               ? static_cast<long long>(id)
               : -1;
}

const linuxkernel::MachinePass::Process *ProcessOf(const linuxkernel::MachinePass &machine,
                                                   pid_t pid) {
    for (const auto &process : machine.processes) {
        if (process.pid == pid) {
            return &process;
        }
    }
    return nullptr;
}

// Every test here reads every process (its own namespace's only) with the
// pass loaded for the whole test.
class MachinePass : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_OUTSIDE_OWN_PID_NAMESPACE();
        if (!hold_.Take()) {
            GTEST_SKIP() << "the kernel pass does not load here (built without it, or no CAP_BPF "
                            "and CAP_PERFMON)";
        }
    }

  private:
    linuxkernel::PassHold hold_;
};

TEST_F(MachinePass, EachProcessOnceAsItsLeadersTableUnderThisNamespacesPid) {
    ThreadedChild child;
    ASSERT_GT(child.pid(), 0);
    ASSERT_GE(child.ownFd(), 0) << "the thread could not unshare its table";
    std::vector<uint32_t> procFds = ProcFds(child.pid());
    ASSERT_FALSE(
        std::binary_search(procFds.begin(), procFds.end(), static_cast<uint32_t>(child.ownFd())))
        << "the thread's own descriptor is in the leader's table too";

    linuxkernel::MachinePass machine;
    ASSERT_TRUE(linuxkernel::RunMachinePass(&machine));
    const auto *process = ProcessOf(machine, child.pid());
    ASSERT_NE(process, nullptr) << "no records under the child's pid " << child.pid();
    EXPECT_NE(ProcessOf(machine, getpid()), nullptr) << "none under this process's own pid";
    std::vector<uint32_t> passFds;
    std::map<uint32_t, linuxkernel::PassRecord> eventFds;
    for (uint32_t at = process->first; at < process->first + process->count; at++) {
        const linuxkernel::PassRecord &record = machine.records[at];
        passFds.push_back(record.fd);
        if (strcmp(record.name, "[eventfd]") == 0) {
            eventFds[record.fd] = record;
        }
    }
    // Ascending and once each: the sharing thread's walk was left out, and
    // the unsharing thread's table (with its own eventfd) too.
    EXPECT_EQ(passFds, procFds);
    ASSERT_EQ(eventFds.size(), 2u);
    for (const auto &[fd, record] : eventFds) {
        ASSERT_TRUE(record.eventIdKnown) << "fd " << fd;
        EXPECT_EQ(static_cast<long long>(record.eventId), FdinfoEventId(child.pid(), fd))
            << "fd " << fd;
    }
}

TEST_F(MachinePass, TheListingTakesRecordsOnlyOfTheProcessThePassRead) {
    ThreadedChild child;
    ASSERT_GT(child.pid(), 0);
    linuxkernel::MachinePass machine;
    ASSERT_TRUE(linuxkernel::RunMachinePass(&machine));
    mach_port_name_t name = MACH_PORT_NULL;
    ASSERT_EQ(linuxkernel::OpenTaskRight(child.pid(), &name), KERN_SUCCESS);
    linuxkernel::TargetSession *right = linuxkernel::FindTaskRight(name);
    right->machine = &machine;
    EXPECT_TRUE(linuxkernel::ListFromMachinePass(right));
    EXPECT_EQ(right->pass.records.size(), ProcFds(child.pid()).size());
    EXPECT_TRUE(right->pass.commandRead);

    // The same pid, started at another time: another process's records.
    linuxkernel::MachinePass reused = machine;
    for (auto &process : reused.processes) {
        if (process.pid == child.pid()) {
            process.startTime += 1000000000ull;
        }
    }
    right->machine = &reused;
    EXPECT_FALSE(linuxkernel::ListFromMachinePass(right));
    EXPECT_FALSE(right->pass.listed);
    EXPECT_TRUE(right->pass.records.empty());

    // A process the pass did not see.
    linuxkernel::MachinePass none;
    right->machine = &none;
    EXPECT_FALSE(linuxkernel::ListFromMachinePass(right));
    EXPECT_TRUE(linuxkernel::CloseTaskRight(name));
}

} // namespace
