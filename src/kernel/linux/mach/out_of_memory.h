// Every call of the layer answers KERN_RESOURCE_SHORTAGE when memory runs
// out, never lets std::bad_alloc reach the caller.
#pragma once

#include "kernel/kernel.h"
#include "kernel/linux/target/session.h"

#include <new>

namespace linuxkernel {

// call(), or KERN_RESOURCE_SHORTAGE when it runs out of memory (or
// descriptors); then, with right not null, what was read for its rows is
// forgotten too: a cache left half filled must not answer later calls, which
// read it again.
template <typename Call> kern_return_t ShortageOnBadAlloc(TargetSession *right, Call &&call) {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        if (right != nullptr) {
            ForgetCaches(right);
        }
        return KERN_RESOURCE_SHORTAGE;
    }
}

} // namespace linuxkernel
