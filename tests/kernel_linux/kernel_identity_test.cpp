// Whether the running kernel is the one the pass's type information was made
// for: the notes file's bytes against the recorded ones, on files of known
// bytes, a missing and an unreadable one, and the real notes.
#include "kernel/linux/target/bpf/kernel_identity.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using linuxkernel::IsKernelBuiltFor;

namespace {

// A directory of its own, removed with what the test put there.
class NotesDir {
  public:
    NotesDir() {
        char pattern[] = "/tmp/btfgen-identity.XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            dir_ = pattern;
        }
    }
    ~NotesDir() {
        unlink((dir_ + "/notes").c_str());
        rmdir((dir_ + "/sub").c_str());
        rmdir(dir_.c_str());
    }
    NotesDir(const NotesDir &) = delete;
    NotesDir &operator=(const NotesDir &) = delete;
    bool Made() const { return !dir_.empty(); }
    std::string Write(const std::string &bytes) const {
        std::string path = dir_ + "/notes";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string Directory() const {
        std::string path = dir_ + "/sub";
        mkdir(path.c_str(), 0700);
        return path;
    }
    std::string Missing() const { return dir_ + "/none"; }

  private:
    std::string dir_;
};

// A note as the kernel writes one: name size, descriptor size, type, "GNU",
// a 20-byte build id.
const std::string kNote("\x04\0\0\0\x14\0\0\0\x03\0\0\0GNU\0"
                        "\x34\xda\xdc\xa4\x0a\xfd\x42\x0a\x31\xbb"
                        "\x69\xf6\x90\x35\x19\x85\x15\x4d\x4c\x66",
                        36);

std::string OtherId() {
    std::string other = kNote;
    other.back() ^= 1;
    return other;
}

enum class Notes { File, Missing, Directory };

struct IdentityCase {
    const char *what;
    Notes notes;
    std::string running; // the file's bytes, for Notes::File
    std::string built;   // the recorded bytes; empty: nothing was recorded
    bool same;
};

class KernelIdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(KernelIdentityTest, ComparesTheNotesBytes) {
    const IdentityCase &c = GetParam();
    NotesDir dir;
    ASSERT_TRUE(dir.Made());
    std::string path = c.notes == Notes::File      ? dir.Write(c.running)
                       : c.notes == Notes::Missing ? dir.Missing()
                                                   : dir.Directory();
    const auto *built = reinterpret_cast<const unsigned char *>(c.built.data());
    EXPECT_EQ(IsKernelBuiltFor(built, c.built.size(), path.c_str()), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KernelIdentityTest,
    testing::Values(IdentityCase{"equal", Notes::File, kNote, kNote, true},
                    IdentityCase{"another_build_id", Notes::File, OtherId(), kNote, false},
                    IdentityCase{"running_longer", Notes::File, kNote + kNote, kNote, false},
                    IdentityCase{"running_shorter", Notes::File, kNote.substr(0, 20), kNote, false},
                    IdentityCase{"running_empty", Notes::File, "", kNote, false},
                    IdentityCase{"nothing_recorded", Notes::File, kNote, "", false},
                    IdentityCase{"nothing_recorded_empty_file", Notes::File, "", "", false},
                    IdentityCase{"long_notes_equal", Notes::File, std::string(4000, 'n'),
                                 std::string(4000, 'n'), true},
                    IdentityCase{"notes_missing", Notes::Missing, "", kNote, false},
                    IdentityCase{"notes_unreadable", Notes::Directory, "", kNote, false}),
    [](const testing::TestParamInfo<IdentityCase> &info) { return info.param.what; });

// The running kernel's own notes, read here, are its identity.
TEST(KernelIdentity, RunningKernelIsItself) {
    std::ifstream file(linuxkernel::kKernelNotesPath, std::ios::binary);
    std::string notes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (notes.empty()) {
        GTEST_SKIP() << linuxkernel::kKernelNotesPath << " cannot be read here";
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(notes.data());
    EXPECT_TRUE(IsKernelBuiltFor(bytes, notes.size(), linuxkernel::kKernelNotesPath));
    notes.back() ^= 1;
    EXPECT_FALSE(IsKernelBuiltFor(bytes, notes.size(), linuxkernel::kKernelNotesPath));
}

} // namespace
