// A task right on a process with its name list, released at the end, and
// the descriptor listing of this process for leak checks.
#pragma once

#include "kernel/kernel.h"

#include <set>
#include <string>
#include <sys/types.h>

namespace linuxkerneltest {

// The entries of /proc/self/fd (names and link texts), minus the descriptor
// used to list them.
std::set<std::string> OwnDescriptors();

class TaskNames {
  public:
    explicit TaskNames(pid_t pid);
    ~TaskNames();
    TaskNames(const TaskNames &) = delete;
    TaskNames &operator=(const TaskNames &) = delete;

    mach_port_t task() const { return task_; }
    mach_msg_type_number_t count() const { return count_; }
    mach_port_name_t name(size_t i) const { return names_[i]; }
    // The type of a name, or 0 when it is not in the list.
    mach_port_type_t TypeOf(mach_port_name_t name) const;

  private:
    mach_port_t task_ = MACH_PORT_NULL;
    mach_port_name_array_t names_ = nullptr;
    mach_port_type_array_t types_ = nullptr;
    mach_msg_type_number_t count_ = 0;
};

} // namespace linuxkerneltest
