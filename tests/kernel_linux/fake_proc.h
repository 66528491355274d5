// A small tree laid out like /proc in a temporary directory, for the parts of
// the layer that take the proc root or a /proc/PID directory as a descriptor.
#pragma once

#include <cstdint>
#include <string>

namespace linuxkerneltest {

// The inode of the kernel's shared anon inode, which fdinfo prints ("ino:")
// for every epoll set, eventfd and timerfd.
uint64_t SharedAnonInode();

class FakeProc {
  public:
    FakeProc();
    ~FakeProc();
    FakeProc(const FakeProc &) = delete;
    FakeProc &operator=(const FakeProc &) = delete;

    const std::string &root() const { return root_; }

    // Writes root/relative with these bytes, creating the directories above it.
    void WriteFile(const std::string &relative, const std::string &bytes) const;
    // A symlink root/relative -> target (which need not exist).
    void Symlink(const std::string &relative, const std::string &target) const;
    void MakeDirectory(const std::string &relative) const;
    void MakeFifo(const std::string &relative) const;

    // An open O_DIRECTORY descriptor of root/relative; the caller closes it.
    int OpenDirectory(const std::string &relative) const;

  private:
    std::string root_;
};

} // namespace linuxkerneltest
