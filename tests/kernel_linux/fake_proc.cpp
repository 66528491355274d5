/*
 * Builds a scratch directory for a test and deletes it with its contents when the object goes.
 * Files, symlinks and FIFOs get their missing parents first, and a failed creation throws
 * std::runtime_error naming the path, so a broken fixture ends the test before its expectations
 * run.
 */
#include "fake_proc.h"

#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace linuxkerneltest {

uint64_t SharedAnonInode() {
    int own = eventfd(0, EFD_CLOEXEC);
    struct stat status {};
    if (own < 0 || fstat(own, &status) != 0) {
        throw std::runtime_error("no eventfd to learn the anon inode from");
    }
    close(own);
    return status.st_ino;
}
namespace {

void Check(bool ok, const std::string &what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// Starts past the leading slash and makes each prefix that ends before a slash: "/tmp/t/42/fd/5"
// gives /tmp, /tmp/t, /tmp/t/42 and /tmp/t/42/fd, but not 5. Results are ignored because most
// prefixes already exist.
void MakeParents(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

} // namespace

FakeProc::FakeProc() {
    char pattern[] = "/tmp/fakeprocXXXXXX";
    Check(mkdtemp(pattern) != nullptr, "mkdtemp");
    root_ = pattern;
}

FakeProc::~FakeProc() {
    // FTW_DEPTH visits contents before their directory, which remove() needs empty; FTW_PHYS keeps
    // the walk from following symlinks out of the tree.
    nftw(root_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void FakeProc::WriteFile(const std::string &relative, const std::string &bytes) const {
    std::string path = root_ + "/" + relative;
    MakeParents(path);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0, "create " + path);
    bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    Check(written, "write " + path);
}

void FakeProc::Symlink(const std::string &relative, const std::string &target) const {
    std::string path = root_ + "/" + relative;
    MakeParents(path);
    Check(symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}

void FakeProc::MakeDirectory(const std::string &relative) const {
    // The trailing slash makes MakeParents create the last component too.
    std::string path = root_ + "/" + relative + "/";
    MakeParents(path);
}

void FakeProc::MakeFifo(const std::string &relative) const {
    std::string path = root_ + "/" + relative;
    MakeParents(path);
    Check(mkfifo(path.c_str(), 0600) == 0, "mkfifo " + path);
}

int FakeProc::OpenDirectory(const std::string &relative) const {
    std::string path = root_ + "/" + relative;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Check(fd >= 0, "open " + path);
    return fd;
}

} // namespace linuxkerneltest
