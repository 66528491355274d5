/*
 * Turns a kernel object type number into a printable name by using it as an index into a fixed
 * table. Position carries the meaning, so inserting or removing an entry would rename every later
 * type; new ones go at the end.
 */
#include "kernel/darwin/endpoint_scan.h"

namespace darwinkernel {
namespace {

// The kernel's object type numbers, as mach_port_kobject returns them.
constexpr const char *kNames[] = {
    nullptr,           "thread",         "task",          "host",
    "host-priv",       "processor",      "processor-set", "processor-set-name",
    "timer",           "paging-request", "mig",           "memory-object",
    "xmm-pager",       "xmm-kernel",     "xmm-reply",     "und-reply",
    "host-notify",     "host-security",  "ledger",        "master-device",
    "task-name",       "subsystem",      "io-done-queue", "semaphore",
    "lock-set",        "clock",          "clock-ctrl",    "iokit-ident",
    "named-entry",     "iokit-connect",  "iokit-object",  "upl",
    "mem-obj-control", "au-sessionport", "fileport",      "labelh",
    "task-resume",     "voucher",
};

} // namespace

// Type 29 gives "iokit-connect"; 0 and anything from 38 up give nullptr, and Identity then prints
// the number.
const char *KernelObjectName(natural_t objectType) {
    return objectType < sizeof kNames / sizeof kNames[0] ? kNames[objectType] : nullptr;
}

} // namespace darwinkernel
