// A name's kind and its queue's unit, read from the identity that the
// endpoint query gives (the text of -e), so that -m asks the kernel nothing
// the table does not.
#include "report/metrics.h"

#include <cstring>

namespace {

struct KindRule {
    const char *words; // the identity's first words
    MetricsKind kind;
    MetricsUnit unit;
};

// First match wins: a listener's state word comes before its type's rule.
// Linux names first, then Darwin's ("port set" before "port").
const KindRule kRules[] = {
    {"pipe:[", kKindPipe, kUnitNone},
    {"fifo", kKindFifo, kUnitNone},
    {"mqueue", kKindMqueue, kUnitMessages},
    {"unix stream listening", kKindUnixStream, kUnitConnections},
    {"unix stream", kKindUnixStream, kUnitBytes},
    {"unix seqpacket listening", kKindUnixSeqpacket, kUnitConnections},
    {"unix seqpacket", kKindUnixSeqpacket, kUnitBytes},
    // sock_diag shows a datagram socket's next datagram only.
    {"unix dgram", kKindUnixDgram, kUnitNextDatagramBytes},
    {"tcp listening", kKindTcp, kUnitConnections},
    {"tcp6 listening", kKindTcp, kUnitConnections},
    {"tcp", kKindTcp, kUnitBytes},
    {"tcp6", kKindTcp, kUnitBytes},
    // The receive queue's memory, as ss shows it.
    {"udp", kKindUdp, kUnitBytes},
    {"udp6", kKindUdp, kUnitBytes},
    {"udplite", kKindUdplite, kUnitBytes},
    {"udplite6", kKindUdplite, kUnitBytes},
    {"eventfd", kKindEventfd, kUnitEvents},
    {"timerfd", kKindTimerfd, kUnitExpirations},
    {"signalfd", kKindSignalfd, kUnitSignals},
    {"epoll", kKindEpoll, kUnitNone},
    {"inotify", kKindInotify, kUnitNone},
    {"fanotify", kKindFanotify, kUnitNone},
    {"pidfd", kKindPidfd, kUnitNone},
    {"terminal", kKindTerminal, kUnitNone},
    {"socket:[", kKindSocket, kUnitNone},
    {"port set", kKindPortSet, kUnitNone},
    {"port", kKindPort, kUnitMessages},
    {"dead name", kKindDeadName, kUnitNone},
    {"kernel", kKindKernel, kUnitNone},
};

const char *const kKindLabels[kKindCount] = {
    "pipe",  "fifo",     "mqueue",    "unix_stream", "unix_seqpacket", "unix_dgram",
    "tcp",   "udp",      "udplite",   "eventfd",     "timerfd",        "signalfd",
    "epoll", "inotify",  "fanotify",  "pidfd",       "terminal",       "socket",
    "port",  "port_set", "dead_name", "kernel",      "other",          "unknown",
};

const char *const kUnitSuffixes[kUnitCount] = {
    "",        "bytes", "next_datagram_bytes", "messages", "connections", "events", "expirations",
    "signals",
};

// Words match whole: "tcp" is not "tcp6 ...", "port" not "portal". A rule
// that ends in '[' is the start of a word.
bool Matches(const char *identity, size_t length, const char *words) {
    size_t wordsLength = strlen(words);
    if (length < wordsLength || memcmp(identity, words, wordsLength) != 0) {
        return false;
    }
    return words[wordsLength - 1] == '[' || length == wordsLength || identity[wordsLength] == ' ';
}

} // namespace

MetricsClass ClassifyIdentity(const char *identity, size_t length) {
    if (identity == nullptr || length == 0) {
        return {kKindOther, kUnitNone};
    }
    for (const KindRule &rule : kRules) {
        if (Matches(identity, length, rule.words)) {
            return {rule.kind, rule.unit};
        }
    }
    return {kKindOther, kUnitNone};
}

const char *KindLabel(MetricsKind kind) {
    return kind < kKindCount ? kKindLabels[kind] : "other";
}

const char *UnitSuffix(MetricsUnit unit) {
    return unit < kUnitCount ? kUnitSuffixes[unit] : "";
}
