// The wide queries' reads of /proc and sock_diag, each done at most once per
// listing of the name space and kept in the task right.
#pragma once

#include "kernel/linux/task_right.h"

namespace linuxkernel {

// The members of the epoll instance listed as fd; nullptr when fd is not one.
const EpollMembers *EpollMembersOf(TaskRight *right, uint32_t fd);

// How many listed epoll instances watch descriptor fd.
uint32_t WatchCount(TaskRight *right, uint32_t fd);

// The /proc/PID/net/{tcp,tcp6,udp,udp6} row of the socket, or nullptr; reads
// the tables in turn until one has it.
const NetQueue *InetQueue(TaskRight *right, uint64_t inode);

// The sock_diag queue values of a unix socket of the tool's own network
// namespace; nullptr for others. *listening tells whether it is a listener.
const UnixQueue *UnixQueueOf(TaskRight *right, uint64_t inode, bool *listening);

// True when another listed descriptor is the write end of this pipe or FIFO.
bool HasWriteEnd(TaskRight *right, const PortEntry &entry);

} // namespace linuxkernel
