// Terminals: character devices of a tty driver, rights by access mode.
#pragma once

#include "kernel/linux/tty_drivers.h"

#include <vector>

namespace linuxkernel {

struct TerminalState {
    bool driversRead = false;
    bool driversKnown = false; // /proc/tty/drivers was read and named a driver
    std::vector<DeviceRange> drivers;
};

} // namespace linuxkernel
