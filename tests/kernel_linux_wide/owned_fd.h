// Test helpers for real descriptors.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Descriptor that closes itself, so a failed assertion leaks nothing.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

inline uint64_t InodeOf(int fd) {
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    return st.st_ino;
}

// The descriptors this process has open, for tests that prove a call leaks none.
inline int CountOpenDescriptors() {
    DIR *directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        ADD_FAILURE() << "opendir /proc/self/fd";
        return -1;
    }
    int count = 0;
    while (dirent *entry = readdir(directory)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(directory);
    return count;
}
