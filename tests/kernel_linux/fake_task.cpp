/*
 * Fills a task right by hand with descriptors of the fake tree's directories, so the layer's own
 * listing and counting run on it. List must come before WatchCount, which looks the descriptor up
 * in the snapshot.
 */
#include "fake_task.h"

#include "kernel/linux/kinds/epoll.h"
#include "kernel/linux/target/kind_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace linuxkerneltest {

FakeTask::FakeTask(const FakeProc &tree, const std::string &procRoot) {
    right_.procRootTried = true;
    right_.procRootFd = open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    right_.pidDirFd = tree.OpenDirectory("42");
    right_.fdDirFd = tree.OpenDirectory("42/fd");
}

FakeTask::~FakeTask() {
    // The constructor leaves fdinfoDirFd alone; it is closed here in case a call on the right
    // opened it.
    for (int fd : {right_.procRootFd, right_.pidDirFd, right_.fdDirFd, right_.fdinfoDirFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

const linuxkernel::Snapshot &FakeTask::List() {
    EXPECT_EQ(linuxkernel::TakeSnapshot(&right_), 0);
    return right_.snapshot;
}

uint32_t FakeTask::WatchCount(uint32_t fd) {
    const linuxkernel::PortEntry *entry = linuxkernel::FindEntry(right_.snapshot, fd);
    uint32_t count = UINT32_MAX;
    EXPECT_NE(entry, nullptr) << fd;
    // EXPECT_NE does not stop the function, so null still needs this check.
    if (entry != nullptr) {
        EXPECT_TRUE(
            linuxkernel::WatchCount(&right_, *entry, linuxkernel::KindAt(entry->kind), &count))
            << fd;
    }
    return count;
}

} // namespace linuxkerneltest
