// A received inet_diag buffer of arbitrary bytes: decoding stays inside it,
// ends with 0 or an errno value, and keeps only sockets with an inode; so do
// the decoders of a TCP socket's dead name.
#include "diag_walk.h"
#include "fuzz_check.h"
#include "kernel/linux/netlink/inet_diag.h"
#include "kernel/linux/netlink/tcp_peer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sys/socket.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto buffer = ExactCopy(data, size);
    linuxkerneltest::QueueMap byInode =
        WalkIntoMap(buffer.get(), size, linuxkernel::DecodeInetSocket);
    FUZZ_REQUIRE(byInode.count(0) == 0);

    // The dead-name decoders on the same bytes: CLOSE_WAIT sockets of the
    // wanted inodes only, and the peer lookup's one answer.
    std::vector<uint64_t> inodes = {1, 2, 3, 77, 4242};
    std::vector<linuxkernel::CloseWaitSocket> found;
    linuxkernel::CloseWaitQuery closeWait{AF_INET, &inodes, &found};
    bool done = false;
    int err = linuxkernel::WalkSockDiagMessages(buffer.get(), size, linuxkernel::DecodeCloseWait,
                                                &closeWait, &done);
    FUZZ_REQUIRE(err >= 0);
    for (const linuxkernel::CloseWaitSocket &socket : found) {
        FUZZ_REQUIRE(std::binary_search(inodes.begin(), inodes.end(), socket.inode));
    }
    linuxkernel::CloseWaitSocket ours{};
    linuxkernel::PeerQuery peer{&ours, false, linuxkernel::TcpPeer::Held};
    done = false;
    err = linuxkernel::WalkSockDiagMessages(buffer.get(), size, linuxkernel::DecodePeer, &peer,
                                            &done);
    FUZZ_REQUIRE(err >= 0);
    return 0;
}
