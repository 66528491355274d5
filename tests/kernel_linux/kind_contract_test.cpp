// The kind table against what kind.h promises its callers: every kind has a
// name and one way to be recognised, and every hook a kind may leave out is
// one the callers skip. Real descriptors of this process of every kind that
// can be made here are asked through copies of their kinds with each
// optional hook left out in turn.
#include "kernel/kernel.h"
#include "kernel/linux/ends/rules.h"
#include "kernel/linux/mach/port_queries.h"
#include "kernel/linux/target/kind_table.h"
#include "kernel/linux/target/session.h"
#include "kernel/linux/target/snapshot.h"

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <vector>

namespace {

using linuxkernel::FdKindOps;
using linuxkernel::kFdKinds;

TEST(KindContract, EveryKindHasANameAndOneWayToBeRecognised) {
    std::set<std::string> names;
    for (const FdKindOps *kind : kFdKinds) {
        ASSERT_NE(kind->name, nullptr);
        EXPECT_NE(std::string(kind->name), "");
        EXPECT_TRUE(names.insert(kind->name).second) << "two kinds named " << kind->name;
        EXPECT_NE(kind->byText == nullptr, kind->byPath == nullptr) << kind->name;
        // The inode in the link text is only where the text is what tells.
        EXPECT_TRUE(kind->inodePrefix.empty() || kind->byText != nullptr) << kind->name;
        EXPECT_TRUE(kind->rights != 0 || kind->byAccessMode) << kind->name;
        // A set's members are what makes it one; only a set has them.
        EXPECT_EQ((kind->rights & MACH_PORT_TYPE_PORT_SET) != 0, kind->members != nullptr)
            << kind->name;
        // Only a set watches other descriptors.
        EXPECT_TRUE(kind->watchers == nullptr || (kind->rights & MACH_PORT_TYPE_PORT_SET) != 0)
            << kind->name;
        // Nothing to check without a status read.
        EXPECT_TRUE(!kind->statusChecksObject || kind->receiveStatus != nullptr) << kind->name;
    }
}

// Link texts each by-text kind's own descriptors read, as the kernel writes them.
struct TextCase {
    const char *kind;
    const char *link;
};

class KindRecognition : public ::testing::TestWithParam<TextCase> {};

TEST_P(KindRecognition, TakesItsOwnLinkText) {
    const TextCase &c = GetParam();
    const FdKindOps *kind = linuxkernel::MatchLinkText(c.link);
    ASSERT_NE(kind, nullptr) << c.link;
    EXPECT_STREQ(kind->name, c.kind);
    // And no other kind before it in the table would have taken it.
    size_t takers = 0;
    for (const FdKindOps *other : kFdKinds) {
        takers += other->byText != nullptr && other->byText(c.link) ? 1 : 0;
    }
    EXPECT_EQ(takers, 1u) << c.link;
}

INSTANTIATE_TEST_SUITE_P(Texts, KindRecognition,
                         ::testing::Values(TextCase{"pipe", "pipe:[100]"},
                                           TextCase{"socket", "socket:[2001]"},
                                           TextCase{"eventfd", "anon_inode:[eventfd]"},
                                           TextCase{"timerfd", "anon_inode:[timerfd]"},
                                           TextCase{"epoll", "anon_inode:[eventpoll]"},
                                           TextCase{"signalfd", "anon_inode:[signalfd]"},
                                           TextCase{"inotify", "anon_inode:inotify"},
                                           TextCase{"fanotify", "anon_inode:[fanotify]"},
                                           TextCase{"pidfd", "anon_inode:[pidfd]"},
                                           TextCase{"io_uring", "anon_inode:[io_uring]"},
                                           TextCase{"userfaultfd", "anon_inode:[userfaultfd]"}),
                         [](const auto &info) { return std::string(info.param.kind); });

TEST(KindRecognition, EveryByTextKindIsCoveredAbove) {
    // A kind added to the table without a case above fails here.
    std::set<std::string> covered = {"pipe",  "socket",   "eventfd",    "timerfd",
                                     "epoll", "signalfd", "inotify",    "fanotify",
                                     "pidfd", "io_uring", "userfaultfd"};
    for (const FdKindOps *kind : kFdKinds) {
        if (kind->byText != nullptr) {
            EXPECT_TRUE(covered.contains(kind->name)) << kind->name;
        }
    }
}

// Descriptors of as many kinds as this process can make, every one watched
// by one epoll set (which holds itself out), closed at the end.
class EveryKind {
  public:
    EveryKind() {
        int pipeEnds[2];
        if (pipe(pipeEnds) == 0) {
            Keep(pipeEnds[0]);
            Keep(pipeEnds[1]);
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
            Keep(pair[0]);
            Keep(pair[1]);
        }
        Keep(eventfd(1, EFD_CLOEXEC));
        Keep(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGUSR2);
        Keep(signalfd(-1, &mask, SFD_CLOEXEC));
        Keep(inotify_init1(IN_CLOEXEC));
        Keep(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)));
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        Keep(master);
        if (master >= 0 && unlockpt(master) == 0) {
            Keep(ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY));
        }
        char fifo[] = "/tmp/house-contract-XXXXXX";
        if (mkdtemp(fifo) != nullptr) {
            fifoDir_ = fifo;
            std::string path = fifoDir_ + "/fifo";
            if (mkfifo(path.c_str(), 0600) == 0) {
                Keep(open(path.c_str(), O_RDWR | O_CLOEXEC));
            }
        }
        poll_ = epoll_create1(EPOLL_CLOEXEC);
        for (int fd : fds_) {
            epoll_event event{EPOLLIN, {}};
            epoll_ctl(poll_, EPOLL_CTL_ADD, fd, &event);
        }
        Keep(poll_);
    }
    ~EveryKind() {
        for (int fd : fds_) {
            close(fd);
        }
        if (!fifoDir_.empty()) {
            unlink((fifoDir_ + "/fifo").c_str());
            rmdir(fifoDir_.c_str());
        }
    }
    EveryKind(const EveryKind &) = delete;
    EveryKind &operator=(const EveryKind &) = delete;
    bool Holds(uint32_t fd) const {
        for (int own : fds_) {
            if (own >= 0 && static_cast<uint32_t>(own) == fd) {
                return true;
            }
        }
        return false;
    }

  private:
    void Keep(int fd) {
        if (fd >= 0) {
            fds_.push_back(fd);
        }
    }
    std::vector<int> fds_;
    int poll_ = -1;
    std::string fifoDir_;
};

// One optional hook of FdKindOps, by name, and how to leave it out.
struct Hook {
    const char *name;
    std::function<bool(const FdKindOps &)> has;
    std::function<void(FdKindOps *)> leaveOut;
};

std::vector<Hook> OptionalHooks() {
    return {
        {"receiveStatus", [](const FdKindOps &k) { return k.receiveStatus != nullptr; },
         [](FdKindOps *k) {
             k->receiveStatus = nullptr;
             k->statusChecksObject = false;
         }},
        {"watchers", [](const FdKindOps &k) { return k.watchers != nullptr; },
         [](FdKindOps *k) { k->watchers = nullptr; }},
        {"fileId", [](const FdKindOps &k) { return k.fileId != nullptr; },
         [](FdKindOps *k) { k->fileId = nullptr; }},
        {"otherEnds", [](const FdKindOps &k) { return k.otherEnds != nullptr; },
         [](FdKindOps *k) { k->otherEnds = nullptr; }},
    };
}

// Every listed descriptor of this process asked through its kind with each
// optional hook left out: the answers are ones the report renders (a
// success, or a failure shown as ???), never a crash.
TEST(KindContract, CallersSkipEveryOptionalHook) {
    EveryKind held;
    mach_port_name_t task = MACH_PORT_NULL;
    ASSERT_EQ(task_for_pid(mach_task_self(), getpid(), &task), KERN_SUCCESS);
    linuxkernel::TargetSession *right = linuxkernel::FindTaskRight(task);
    ASSERT_NE(right, nullptr);
    ASSERT_EQ(linuxkernel::TakeSnapshot(right), 0);
    std::set<std::string> kindsSeen;
    for (const linuxkernel::PortEntry &entry : right->snapshot.entries) {
        if (!held.Holds(entry.fd)) {
            continue;
        }
        const FdKindOps &kind = linuxkernel::KindAt(entry.kind);
        kindsSeen.insert(kind.name);
        for (const Hook &hook : OptionalHooks()) {
            if (!hook.has(kind)) {
                continue;
            }
            FdKindOps without = kind;
            hook.leaveOut(&without);
            mach_port_status_t status{};
            kern_return_t got = linuxkernel::ReceiveStatusOf(right, entry, without, &status);
            EXPECT_TRUE(got == KERN_SUCCESS || got == KERN_INVALID_RIGHT || got == KERN_FAILURE)
                << kind.name << " without " << hook.name << ": " << got;
            const uint32_t *names = nullptr;
            uint32_t count = 0;
            got = linuxkernel::SetMembersOf(right, entry, without, &names, &count);
            EXPECT_TRUE(got == KERN_SUCCESS || got == KERN_INVALID_RIGHT)
                << kind.name << " without " << hook.name << ": " << got;
        }
    }
    // The kinds a process can always make are all among them.
    for (const char *name : {"pipe", "socket", "eventfd", "timerfd", "epoll", "signalfd", "inotify",
                             "pidfd", "terminal", "fifo"}) {
        EXPECT_TRUE(kindsSeen.contains(name)) << name;
    }
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), task), KERN_SUCCESS);
}

// An epoll set watching a descriptor whose kind cannot tell its file (no fileId): the watch
// count falls back on the registered number instead of calling through null.
TEST(KindContract, WatchedDescriptorOfAKindWithoutFileId) {
    int counter = eventfd(0, EFD_CLOEXEC);
    int poll = epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(counter, 0);
    ASSERT_GE(poll, 0);
    epoll_event event{EPOLLIN, {}};
    ASSERT_EQ(epoll_ctl(poll, EPOLL_CTL_ADD, counter, &event), 0);
    mach_port_name_t task = MACH_PORT_NULL;
    ASSERT_EQ(task_for_pid(mach_task_self(), getpid(), &task), KERN_SUCCESS);
    linuxkernel::TargetSession *right = linuxkernel::FindTaskRight(task);
    ASSERT_NE(right, nullptr);
    ASSERT_EQ(linuxkernel::TakeSnapshot(right), 0);
    const linuxkernel::PortEntry *entry =
        linuxkernel::FindEntry(right->snapshot, static_cast<mach_port_name_t>(counter));
    ASSERT_NE(entry, nullptr);
    FdKindOps without = linuxkernel::KindAt(entry->kind);
    without.fileId = nullptr;
    mach_port_status_t status{};
    ASSERT_EQ(linuxkernel::ReceiveStatusOf(right, *entry, without, &status), KERN_SUCCESS);
    // Registered under its number, and no file to tell otherwise: counted.
    EXPECT_EQ(status.mps_pset, 1u);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), task), KERN_SUCCESS);
    close(poll);
    close(counter);
}

} // namespace

namespace {

// The session holds what each kind read in slots it knows nothing of; a new
// listing starts with none of them.
TEST(KindStates, TheListingEmptiesThem) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    mach_port_name_t task = MACH_PORT_NULL;
    ASSERT_EQ(task_for_pid(mach_task_self(), getpid(), &task), KERN_SUCCESS);
    linuxkernel::TargetSession *right = linuxkernel::FindTaskRight(task);
    ASSERT_NE(right, nullptr);
    ASSERT_EQ(linuxkernel::TakeSnapshot(right), 0);
    size_t afterListing = right->kinds.Count();
    const linuxkernel::PortEntry *entry =
        linuxkernel::FindEntry(right->snapshot, static_cast<mach_port_name_t>(ends[0]));
    ASSERT_NE(entry, nullptr);
    mach_port_status_t status{};
    ASSERT_EQ(
        linuxkernel::ReceiveStatusOf(right, *entry, linuxkernel::KindAt(entry->kind), &status),
        KERN_SUCCESS);
    // The pipe kind's writers and the epoll kind's watch counts.
    EXPECT_GE(right->kinds.Count(), afterListing + 2);
    EXPECT_EQ(status.mps_srights, 1u); // this process holds the write end
    ASSERT_EQ(linuxkernel::TakeSnapshot(right), 0);
    EXPECT_EQ(right->kinds.Count(), afterListing);
    EXPECT_EQ(mach_port_deallocate(mach_task_self(), task), KERN_SUCCESS);
    close(ends[0]);
    close(ends[1]);
}

} // namespace

// The scan takes a kind's number from the kernel pass only for a kind that
// the same-file rule sorts by that number: a passKey without a fileKey
// would never be asked, and the kind would be sorted by kcmp instead.
TEST(KindContract, APassKeyBelongsToAKindWithAFileKey) {
    for (const FdKindOps *kind : linuxkernel::kFdKinds) {
        if (kind->passKey != nullptr) {
            EXPECT_NE(kind->fileKey, nullptr) << kind->name;
            EXPECT_TRUE(kind->otherEnds == &linuxkernel::SameFileEnds) << kind->name;
        }
    }
}
