// What the report tests on the scripted kernel write their port spaces with:
// the type bits by short names, and a port of a name and a type.
#pragma once

#include "test_kernel.h"

constexpr mach_port_type_t kSend = MACH_PORT_TYPE_SEND;
constexpr mach_port_type_t kReceive = MACH_PORT_TYPE_RECEIVE;
constexpr mach_port_type_t kSendOnce = MACH_PORT_TYPE_SEND_ONCE;
constexpr mach_port_type_t kPortSet = MACH_PORT_TYPE_PORT_SET;
constexpr mach_port_type_t kDeadName = MACH_PORT_TYPE_DEAD_NAME;
constexpr mach_port_type_t kDnr = MACH_PORT_TYPE_DNREQUEST;

inline testkernel::Port MakePort(mach_port_name_t name, mach_port_type_t type) {
    testkernel::Port port;
    port.name = name;
    port.type = type;
    return port;
}
