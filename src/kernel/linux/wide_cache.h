// The wide queries' reads of /proc and sock_diag, each done at most once per
// listing of the name space and kept in the task right.
#pragma once

#include "kernel/linux/task_right.h"

namespace linuxkernel {

// The members of the epoll instance listed as fd; nullptr when fd is not one.
const EpollMembers *EpollMembersOf(TaskRight *right, uint32_t fd);

// How many listed epoll instances watch descriptor fd: registrations under
// its number whose registered inode is the descriptor's own.
uint32_t WatchCount(TaskRight *right, uint32_t fd);

// The queue of the socket with that inode: *msgcount is its unread bytes (a
// listener's pending connections), *qlimit a listener's backlog limit (else
// left alone). Asks the sources in turn (unix sockets, TCP, UDP, UDP-Lite of
// the target's network namespace) until one knows the socket; false when
// none does.
bool SocketQueueOf(TaskRight *right, uint64_t inode, uint32_t *msgcount, uint32_t *qlimit);

// True when another listed descriptor is the write end of this pipe or FIFO.
bool HasWriteEnd(TaskRight *right, const PortEntry &entry);

} // namespace linuxkernel
