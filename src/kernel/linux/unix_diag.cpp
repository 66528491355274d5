#include "kernel/linux/unix_diag.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <unistd.h>

namespace linuxkernel {
namespace {

// The kernel sizes a dump's datagrams to the reader's buffer, up to 32 KiB.
constexpr size_t kReceiveBufferSize = 32768;

// Reads a struct from a possibly unaligned spot; the caller has checked the bounds.
template <typename T> T Load(const unsigned char *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

int DecodeErrorMessage(const unsigned char *payload, size_t payloadLength) {
    if (payloadLength < sizeof(int)) {
        return EPROTO;
    }
    int error = Load<int>(payload);
    if (error == 0) {
        return 0; // an acknowledgement, not a failure
    }
    if (error < 0 && error != INT_MIN) {
        return -error;
    }
    return EPROTO;
}

int DecodeDoneMessage(const unsigned char *payload, size_t payloadLength) {
    // A dump that failed part way reports its error in NLMSG_DONE's payload.
    if (payloadLength >= sizeof(int)) {
        int error = Load<int>(payload);
        if (error < 0) {
            return error == INT_MIN ? EPROTO : -error;
        }
    }
    return 0;
}

int DecodeSocketMessage(const unsigned char *payload, size_t payloadLength,
                        std::unordered_map<uint64_t, UnixQueue> *byInode) {
    if (payloadLength < sizeof(unix_diag_msg)) {
        return EPROTO;
    }
    auto message = Load<unix_diag_msg>(payload);
    size_t offset = NLMSG_ALIGN(sizeof(unix_diag_msg));
    while (offset < payloadLength) {
        if (payloadLength - offset < sizeof(rtattr)) {
            return EPROTO;
        }
        auto attribute = Load<rtattr>(payload + offset);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > payloadLength - offset) {
            return EPROTO;
        }
        if (attribute.rta_type == UNIX_DIAG_RQLEN) {
            if (attribute.rta_len - RTA_LENGTH(0) < sizeof(unix_diag_rqlen)) {
                return EPROTO;
            }
            auto rqlen = Load<unix_diag_rqlen>(payload + offset + RTA_LENGTH(0));
            (*byInode)[message.udiag_ino] =
                UnixQueue{rqlen.udiag_rqueue, rqlen.udiag_wqueue, message.udiag_state};
        }
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return 0;
}

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

int SendDumpRequest(int fd) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_UNIX;
    message.request.udiag_states = ~0U;
    message.request.udiag_show = UDIAG_SHOW_RQLEN;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return errno;
    }
    return static_cast<size_t>(sent) == sizeof message ? 0 : EIO;
}

} // namespace

int DecodeUnixDiagMessages(const void *data, size_t length,
                           std::unordered_map<uint64_t, UnixQueue> *byInode, bool *done) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (length == 0) {
        return EPROTO;
    }
    size_t offset = 0;
    while (offset < length) {
        if (length - offset < sizeof(nlmsghdr)) {
            return EPROTO;
        }
        auto header = Load<nlmsghdr>(bytes + offset);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length - offset) {
            return EPROTO;
        }
        const unsigned char *payload = bytes + offset + NLMSG_HDRLEN;
        size_t payloadLength = header.nlmsg_len - NLMSG_HDRLEN;
        int error = 0;
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
            *done = true;
            return DecodeDoneMessage(payload, payloadLength);
        case NLMSG_ERROR:
            error = DecodeErrorMessage(payload, payloadLength);
            break;
        case SOCK_DIAG_BY_FAMILY:
            error = DecodeSocketMessage(payload, payloadLength, byInode);
            break;
        default: // NLMSG_NOOP and anything newer kernels add
            break;
        }
        if (error != 0) {
            return error;
        }
        // The last message of a datagram need not be padded.
        size_t advance = NLMSG_ALIGN(header.nlmsg_len);
        offset = advance >= length - offset ? length : offset + advance;
    }
    return 0;
}

int QueryUnixQueues(std::unordered_map<uint64_t, UnixQueue> *byInode) {
    Descriptor socketFd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (socketFd.get() < 0) {
        return errno;
    }
    if (int error = SendDumpRequest(socketFd.get()); error != 0) {
        return error;
    }

    auto buffer = std::make_unique<unsigned char[]>(kReceiveBufferSize);
    bool done = false;
    while (!done) {
        iovec vector{buffer.get(), kReceiveBufferSize};
        msghdr header{};
        header.msg_iov = &vector;
        header.msg_iovlen = 1;
        ssize_t received = recvmsg(socketFd.get(), &header, 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if ((header.msg_flags & MSG_TRUNC) != 0) {
            return EMSGSIZE;
        }
        if (int error =
                DecodeUnixDiagMessages(buffer.get(), static_cast<size_t>(received), byInode, &done);
            error != 0) {
            return error;
        }
    }
    return 0;
}

} // namespace linuxkernel
