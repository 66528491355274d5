/*
 * Runs a sock_diag dump from request to end and turns its messages into calls of a family's
 * decoder. RunSockDiagDump sends the request, then receives datagrams into one buffer until
 * WalkSockDiagMessages sees NLMSG_DONE or an error. The walker checks each header's bounds before
 * it hands the payload to the decoder. Decoders for families that report only memory counters go
 * through StoreMemoryQueue, which writes to a QueueSink. One socket serves one dump at a time,
 * since replies are not matched to requests by sequence number.
 */
#include "kernel/linux/netlink/sock_diag.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

namespace linuxkernel {
namespace {

// The kernel sizes a dump's datagrams to the reader's buffer, up to 32 KiB.
constexpr size_t kReceiveBufferSize = 32768;

// The kernel sends errno values negated, so -2 in the payload comes back as 2 (ENOENT). A positive
// value is no valid error and becomes EPROTO.
int DecodeErrorMessage(const unsigned char *payload, size_t payloadLength) {
    if (payloadLength < sizeof(int)) {
        return EPROTO;
    }
    int error = LoadUnaligned<int>(payload);
    if (error == 0) {
        return 0; // an acknowledgement, not a failure
    }
    // INT_MIN has no positive counterpart in an int, so negating it would overflow.
    if (error < 0 && error != INT_MIN) {
        return -error;
    }
    return EPROTO;
}

int DecodeDoneMessage(const unsigned char *payload, size_t payloadLength) {
    // A dump that failed part way reports its error in NLMSG_DONE's payload.
    if (payloadLength >= sizeof(int)) {
        int error = LoadUnaligned<int>(payload);
        if (error < 0) {
            return error == INT_MIN ? EPROTO : -error;
        }
    }
    return 0;
}

// Sends to port 0, which is the kernel, and tries again when a signal interrupts. A partly sent
// request is reported as EIO.
int SendRequest(int fd, const void *request, size_t length) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(fd, request, length, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return errno;
    }
    return static_cast<size_t>(sent) == length ? 0 : EIO;
}

void StoreIfWanted(void *target, uint64_t inode, const SocketQueue &queue) {
    auto *wanted = static_cast<std::vector<WantedSocket> *>(target);
    // The binary search relies on the vector being ascending by inode. It finds the first entry
    // not below inode, which may be a different socket or the end.
    auto it = std::lower_bound(
        wanted->begin(), wanted->end(), inode,
        [](const WantedSocket &socket, uint64_t value) { return socket.inode < value; });
    if (it != wanted->end() && it->inode == inode) {
        // If a dump names the same inode twice, the later values replace the earlier ones.
        it->queue = queue;
        it->known = true;
    }
}

int DecodeNothing(const unsigned char *, size_t, void *) {
    return 0;
}

// Reads the rest of a dump into buffer and drops it, so that the socket can
// serve the next dump; 0, or the errno that leaves the socket unusable.
int DrainDump(int socketFd, unsigned char *buffer) {
    bool done = false;
    while (!done) {
        // Never waits: a dump that is not over has its next part ready.
        ssize_t received = recv(socketFd, buffer, kReceiveBufferSize, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        // An empty receive queue (EAGAIN) also ends here: the end of the dump was not seen, so the
        // socket counts as unusable.
        if (received < 0) {
            return errno;
        }
        int error = WalkSockDiagMessages(buffer, static_cast<size_t>(received), DecodeNothing,
                                         nullptr, &done);
        // A failure message ends the dump as NLMSG_DONE does.
        if (error != 0 && error != EPROTO) {
            done = true;
        } else if (error != 0) {
            // After a malformed datagram the end of the dump can no longer be recognised.
            return error;
        }
    }
    return 0;
}

} // namespace

// The sink holds only a pointer, so the vector must outlive it and stay sorted while a dump runs.
QueueSink WantedSink(std::vector<WantedSocket> *wanted) {
    return QueueSink{StoreIfWanted, wanted};
}

int ReceiveMemoryOf(const unsigned char *value, size_t length, uint32_t *bytes) {
    // RMEM_ALLOC is counter 0, so at least 4 bytes are needed; *bytes is left untouched on
    // failure.
    if (length < (SK_MEMINFO_RMEM_ALLOC + 1) * sizeof(uint32_t)) {
        return EPROTO;
    }
    *bytes = LoadUnaligned<uint32_t>(value + SK_MEMINFO_RMEM_ALLOC * sizeof(uint32_t));
    return 0;
}

int MemoryQueueOf(const unsigned char *value, size_t length, uint8_t state, SocketQueue *queue) {
    uint32_t bytes = 0;
    if (int err = ReceiveMemoryOf(value, length, &bytes); err != 0) {
        return err;
    }
    uint32_t sent = 0;
    // WMEM_ALLOC is counter 2, so it needs 12 bytes. An array of 8 bytes still succeeds, with a
    // send queue of 0.
    if (length >= (SK_MEMINFO_WMEM_ALLOC + 1) * sizeof(uint32_t)) {
        sent = LoadUnaligned<uint32_t>(value + SK_MEMINFO_WMEM_ALLOC * sizeof(uint32_t));
    }
    *queue = SocketQueue{bytes, sent, state};
    return 0;
}

int StoreMemoryQueue(const unsigned char *payload, size_t payloadLength, size_t offset,
                     unsigned short memInfoType, uint64_t inode, uint8_t state,
                     const QueueSink &sink) {
    auto store = [&](unsigned short type, const unsigned char *value, size_t length) {
        if (type != memInfoType) {
            // Returning 0 lets ForEachAttribute go on to the next attribute; a non-zero value
            // would stop it.
            return 0;
        }
        SocketQueue queue{};
        if (int err = MemoryQueueOf(value, length, state, &queue); err != 0) {
            return err;
        }
        sink.store(sink.target, inode, queue);
        return 0;
    };
    return ForEachAttribute(payload, payloadLength, offset, store);
}

int WalkSockDiagMessages(const void *data, size_t length, SockDiagDecoder decode, void *context,
                         bool *done) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    // An empty datagram is an error, so that RunSockDiagDump stops rather than reading on.
    if (length == 0) {
        return EPROTO;
    }
    size_t offset = 0;
    while (offset < length) {
        if (length - offset < sizeof(nlmsghdr)) {
            return EPROTO;
        }
        auto header = LoadUnaligned<nlmsghdr>(bytes + offset);
        // A length below the header's 16 bytes would make payloadLength wrap around, and a length
        // of 0 would keep the loop in place. A length past the buffer would let the decoder read
        // beyond it.
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) {
            return EPROTO;
        }
        const unsigned char *payload = bytes + offset + NLMSG_HDRLEN;
        size_t payloadLength = header.nlmsg_len - NLMSG_HDRLEN;
        int error = 0;
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
            *done = true;
            // Nothing after NLMSG_DONE is read, and *done is set even when the dump failed part
            // way.
            return DecodeDoneMessage(payload, payloadLength);
        case NLMSG_ERROR:
            error = DecodeErrorMessage(payload, payloadLength);
            break;
        case SOCK_DIAG_BY_FAMILY:
            error = decode(payload, payloadLength, context);
            break;
        default: // NLMSG_NOOP and anything newer kernels add
            break;
        }
        if (error != 0) {
            return error;
        }
        // The last message of a datagram need not be padded.
        size_t advance = NLMSG_ALIGN(header.nlmsg_len);
        // With 18 bytes left and nlmsg_len 18, the aligned advance is 20, so offset is set to
        // length and the loop ends. With 40 bytes left, the next message starts 20 bytes on.
        offset = advance >= length - offset ? length : offset + advance;
    }
    return 0;
}

int RunSockDiagDump(int socketFd, const void *request, size_t length, SockDiagDecoder decode,
                    void *context) {
    if (int error = SendRequest(socketFd, request, length); error != 0) {
        return error;
    }
    auto buffer = std::make_unique<unsigned char[]>(kReceiveBufferSize);
    bool done = false;
    while (!done) {
        iovec vector{buffer.get(), kReceiveBufferSize};
        msghdr header{};
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        // recvmsg is used because it reports MSG_TRUNC in msg_flags: a datagram cut short would
        // lose messages.
        ssize_t received = recvmsg(socketFd, &header, 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if ((header.msg_flags & MSG_TRUNC) != 0) {
            return EMSGSIZE;
        }
        int error = 0;
        try {
            error = WalkSockDiagMessages(buffer.get(), static_cast<size_t>(received), decode,
                                         context, &done);
        } catch (const std::bad_alloc &) {
            // Memory ran out in this dump alone: the rest of its answer is
            // read and dropped, and the socket stays good for the next one.
            // The datagram at hand may already hold its end.
            bool ended = false;
            // The exception lost the walker's place, so the same datagram is walked again from its
            // start, this time without a decoder that allocates.
            WalkSockDiagMessages(buffer.get(), static_cast<size_t>(received), DecodeNothing,
                                 nullptr, &ended);
            if (ended || DrainDump(socketFd, buffer.get()) == 0) {
                throw;
            }
            // The rest could not be drained. An error value, unlike the rethrown exception, tells
            // the caller not to use the socket again.
            return ENOMEM;
        }
        if (error != 0) {
            return error;
        }
    }
    return 0;
}

} // namespace linuxkernel
