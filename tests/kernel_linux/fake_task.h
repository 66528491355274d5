// A task right of the layer on a fake /proc/PID tree (pid 42), as
// OpenTaskRight would hold it, released at the end.
#pragma once

#include "fake_proc.h"
#include "kernel/linux/target/session.h"

#include <cstdint>
#include <string>

namespace linuxkerneltest {

class FakeTask {
  public:
    // The system-wide tables (tty/drivers) come from procRoot: the real
    // /proc by default.
    explicit FakeTask(const FakeProc &tree, const std::string &procRoot = "/proc");
    ~FakeTask();
    FakeTask(const FakeTask &) = delete;
    FakeTask &operator=(const FakeTask &) = delete;

    linuxkernel::TargetSession &right() { return right_; }

    // Lists the tree's descriptors (expecting success).
    const linuxkernel::Snapshot &List();

    // The port-set count of listed descriptor fd; UINT32_MAX (and a
    // failure) when it is not listed or not known.
    uint32_t WatchCount(uint32_t fd);

  private:
    linuxkernel::TargetSession right_;
};

} // namespace linuxkerneltest
