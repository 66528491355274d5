// Compile-check stand-in for the part of Darwin's <mach/message.h> that the
// port queries use: the element count of an array or record.
#pragma once

#include <mach/vm_types.h>

typedef natural_t mach_msg_type_number_t;
