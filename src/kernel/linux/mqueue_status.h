// What a POSIX message queue shows of its queue: its limit and what waits.
#pragma once

#include "kernel/linux/task_right.h"

namespace linuxkernel {

// Sets mps_qlimit to the queue's mq_maxmsg and mps_msgcount to its
// mq_curmsgs; leaves both alone when the queue cannot be opened.
void ReadMqueueStatus(const TaskRight &right, const PortEntry &entry, mach_port_status_t *status);

} // namespace linuxkernel
