// The devices of a process's mqueue mounts, from /proc/PID/mountinfo.
#pragma once

#include <string_view>
#include <sys/types.h>
#include <vector>

namespace linuxkernel {

// Appends the device (field 3, "major:minor") of every mount whose file
// system type is mqueue. Lines that do not parse are skipped.
void ParseMqueueDevices(std::string_view mountinfoText, std::vector<dev_t> *devices);

} // namespace linuxkernel
