#include "report/json_text.h"
#include "report/report.h"
#include "support/assertion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void Release(void *array, vm_size_t bytes) {
    if (array == nullptr) {
        return;
    }
    kern_return_t junk =
        vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(array), bytes);
    PS_ASSERT(junk == KERN_SUCCESS);
}

// The characters that delimit a command ("(" and ")"), an end (", ") and
// the list (" -> "): a name that holds them would read as other ends.
bool Delimits(unsigned char byte) {
    return byte == '(' || byte == ')' || byte == ',' || byte == '>';
}

bool Escaped(unsigned char byte) {
    return byte < 0x20 || byte == 0x7f || byte == '\\' || byte >= 0x80 || Delimits(byte);
}

// Appends bytes as PrintEscaped writes them; at has 4 characters of room a
// byte.
char *AppendEscaped(char *at, const char *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; i++) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (Escaped(byte)) {
            *at++ = '\\';
            *at++ = 'x';
            *at++ = digits[byte >> 4];
            *at++ = digits[byte & 0xF];
        } else {
            *at++ = static_cast<char>(byte);
        }
    }
    return at;
}

// The most an end takes: the separator before it, "-2147483648 (", the
// command escaped, and ") 0x" with eight digits.
constexpr size_t kEndRoom = 4 + 13 + 4 * sizeof(PortEnd::command) + 12;

// The end as "PID (COMMAND) NAME"; the command is escaped like the identity:
// a process may name itself anything, newlines, terminal controls and the
// list's own punctuation included.
char *AppendEnd(char *at, const PortEnd &end) {
    size_t length = 0;
    while (length < sizeof end.command && end.command[length] != '\0') {
        length++;
    }
    at = AppendSigned(at, end.pid);
    *at++ = ' ';
    *at++ = '(';
    at = AppendEscaped(at, end.command, length);
    *at++ = ')';
    *at++ = ' ';
    // What "%#x" writes: 0 bare, else 0x and the digits.
    if (end.name == 0) {
        *at++ = '0';
        return at;
    }
    static const char digits[] = "0123456789abcdef";
    *at++ = '0';
    *at++ = 'x';
    int shift = 28;
    while ((end.name >> shift) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        *at++ = digits[(end.name >> shift) & 0xF];
    }
    return at;
}

} // namespace

void PrintEscaped(const char *bytes, size_t length) {
    // Through a buffer: an identity is written once a row.
    char text[1024];
    while (length > 0) {
        size_t part = std::min(length, sizeof text / 4);
        char *at = AppendEscaped(text, bytes, part);
        fwrite(text, 1, static_cast<size_t>(at - text), stdout);
        bytes += part;
        length -= part;
    }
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
    // A name held by thousands of processes has as many ends: gathered in a
    // buffer and written in few pieces.
    char text[8192];
    char *at = text;
    for (mach_msg_type_number_t i = 0; i < endpoints.endsCount; i++) {
        if (static_cast<size_t>(at - text) > sizeof text - kEndRoom) {
            fwrite(text, 1, static_cast<size_t>(at - text), stdout);
            at = text;
        }
        at = static_cast<char *>(memcpy(at, separator, strlen(separator))) + strlen(separator);
        at = AppendEnd(at, endpoints.ends[i]);
        separator = ", ";
    }
    fwrite(text, 1, static_cast<size_t>(at - text), stdout);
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
