/*
 * Describes this process's open descriptors as text for leak checks, and holds a task right
 * together with the name and type arrays listed through it. The listing is a snapshot made by the
 * constructor: lookups walk it and do not see later changes to the descriptors. Names and types
 * run in parallel, so one index and one count serve both. The destructor returns the arrays before
 * the right and passes over what was not obtained.
 */
#include "own_task.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace linuxkerneltest {

std::set<std::string> OwnDescriptors() {
    std::set<std::string> entries;
    DIR *dir = opendir("/proc/self/fd");
    int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::to_string(own) == entry->d_name) {
            continue;
        }
        char link[4096];
        ssize_t length = readlinkat(own, entry->d_name, link, sizeof link);
        // readlinkat writes no terminating zero, so the returned length marks the end; a failed
        // read gives an empty link text.
        entries.insert(std::string(entry->d_name) + " " +
                       std::string(link, length > 0 ? static_cast<size_t>(length) : 0));
    }
    closedir(dir);
    return entries;
}

TaskNames::TaskNames(pid_t pid) {
    EXPECT_EQ(task_for_pid(mach_task_self(), pid, &task_), KERN_SUCCESS);
    mach_msg_type_number_t typesCount = 0;
    EXPECT_EQ(mach_port_names(task_, &names_, &count_, &types_, &typesCount), KERN_SUCCESS);
    EXPECT_EQ(count_, typesCount);
}

TaskNames::~TaskNames() {
    if (names_ != nullptr) {
        EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(names_),
                                count_ * sizeof(*names_)),
                  KERN_SUCCESS);
        EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(types_),
                                count_ * sizeof(*types_)),
                  KERN_SUCCESS);
    }
    if (task_ != MACH_PORT_NULL) {
        EXPECT_EQ(mach_port_deallocate(mach_task_self(), task_), KERN_SUCCESS);
    }
}

mach_port_type_t TaskNames::TypeOf(mach_port_name_t name) const {
    for (mach_msg_type_number_t i = 0; i < count_; i++) {
        if (names_[i] == name) {
            return types_[i];
        }
    }
    return 0;
}

} // namespace linuxkerneltest
