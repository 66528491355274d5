#include "report/report.h"
#include "support/assertion.h"

#include <cstdio>

namespace {

void Release(void *array, vm_size_t bytes) {
    if (array == nullptr) {
        return;
    }
    kern_return_t junk =
        vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(array), bytes);
    PS_ASSERT(junk == KERN_SUCCESS);
}

// The command is escaped like the identity: a process may name itself
// anything, newlines, terminal controls and the list's own punctuation
// included.
void PrintEnd(const PortEnd &end) {
    size_t length = 0;
    while (length < sizeof end.command && end.command[length] != '\0') {
        length++;
    }
    printf("%lld (", static_cast<long long>(end.pid));
    PrintEscaped(end.command, length);
    printf(") %#x", end.name);
}

// The characters that delimit a command ("(" and ")"), an end (", ") and
// the list (" -> "): a name that holds them would read as other ends.
bool Delimits(unsigned char byte) {
    return byte == '(' || byte == ')' || byte == ',' || byte == '>';
}

} // namespace

void PrintEscaped(const char *bytes, size_t length) {
    // The plain bytes between escapes go out in one write each: at the cap
    // -e writes a command for nearly every row.
    size_t plainFrom = 0;
    for (size_t i = 0; i < length; i++) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x20 || byte == 0x7f || byte == '\\' || byte >= 0x80 || Delimits(byte)) {
            fwrite(bytes + plainFrom, 1, i - plainFrom, stdout);
            printf("\\x%02x", byte);
            plainFrom = i + 1;
        }
    }
    fwrite(bytes + plainFrom, 1, length - plainFrom, stdout);
}

kern_return_t PrintPortEndpoints(mach_port_t endpointScan, mach_port_t taskSendRight, pid_t pid,
                                 mach_port_name_t name) {
    PortEndpoints endpoints{};
    kern_return_t err = GetPortEndpoints(endpointScan, taskSendRight, pid, name, &endpoints);
    if (err != KERN_SUCCESS) {
        printf("  ???");
        return err;
    }
    printf("  ");
    if (endpoints.identity != nullptr && endpoints.identityLength > 0) {
        PrintEscaped(endpoints.identity, endpoints.identityLength);
    } else {
        printf("-");
    }
    const char *separator = " -> ";
    for (mach_msg_type_number_t i = 0; i < endpoints.endsCount; i++) {
        printf("%s", separator);
        PrintEnd(endpoints.ends[i]);
        separator = ", ";
    }
    if (endpoints.remote != nullptr) {
        printf("%s", separator);
        PrintEscaped(endpoints.remote, endpoints.remoteLength);
    }
    if (endpoints.unreadable != 0) {
        printf(" (%u unreadable)", endpoints.unreadable);
    }
    ReleasePortEndpoints(&endpoints);
    return KERN_SUCCESS;
}

void ReleasePortEndpoints(PortEndpoints *endpoints) {
    Release(endpoints->identity, endpoints->identityLength);
    Release(endpoints->remote, endpoints->remoteLength);
    Release(endpoints->ends, endpoints->endsCount * sizeof(PortEnd));
    *endpoints = PortEndpoints{};
}
