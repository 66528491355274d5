#include "report/json_text.h"
#include "report/port_list.h"
#include "report/report.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const kRightKeys[MACH_PORT_RIGHT_NUMBER] = {
    "\"send\":", ",\"receive\":", ",\"send_once\":", ",\"port_set\":", ",\"dead_name\":"};

char *AppendHex(char *at, mach_port_name_t name) {
    // The table's "%#x": no prefix for 0.
    static const char digits[] = "0123456789abcdef";
    if (name == 0) {
        *at++ = '0';
        return at;
    }
    *at++ = '0';
    *at++ = 'x';
    int shift = 28;
    while ((name >> shift) == 0) {
        shift -= 4;
    }
    for (; shift >= 0; shift -= 4) {
        *at++ = digits[(name >> shift) & 0xF];
    }
    return at;
}

// A field the kernel gave no number for is null, as the table's "???".
char *AppendField(char *at, const char *key, natural_t value, bool unknown) {
    at = AppendText(at, key);
    return unknown ? AppendText(at, "null") : AppendDecimal(at, value);
}

char *AppendStatus(char *at, mach_port_t taskSendRight, mach_port_name_t name, bool *complete) {
    mach_port_status_t status{};
    natural_t unknown = 0;
    kern_return_t err = GetPortStatusCells(taskSendRight, name, &status, &unknown);
    if (err != KERN_SUCCESS) {
        *complete = *complete && err != KERN_RESOURCE_SHORTAGE;
        return AppendText(at, ",\"status\":null");
    }
    at = AppendText(at, ",\"status\":{\"flags\":\"");
    *at++ = status.mps_nsrequest != 0 ? 'N' : '-';
    *at++ = status.mps_pdrequest != 0 ? 'P' : '-';
    *at++ = status.mps_srights != 0 ? 'S' : '-';
    at = AppendField(at, "\",\"seqno\":", status.mps_seqno,
                     (unknown & PORT_STATUS_UNKNOWN_SEQNO) != 0);
    at = AppendField(at, ",\"mscount\":", status.mps_mscount,
                     (unknown & PORT_STATUS_UNKNOWN_MSCOUNT) != 0);
    at = AppendField(at, ",\"qlimit\":", status.mps_qlimit,
                     (unknown & PORT_STATUS_UNKNOWN_QLIMIT) != 0);
    at = AppendField(at, ",\"msgcount\":", status.mps_msgcount,
                     (unknown & PORT_STATUS_UNKNOWN_MSGCOUNT) != 0);
    at = AppendField(at, ",\"sorights\":", status.mps_sorights,
                     (unknown & PORT_STATUS_UNKNOWN_SORIGHTS) != 0);
    at = AppendField(at, ",\"pset\":", status.mps_pset, (unknown & PORT_STATUS_UNKNOWN_PSET) != 0);
    *at++ = '}';
    return at;
}

// The members go straight to standard output: a set can have any number.
void WriteMembers(mach_port_t taskSendRight, mach_port_name_t portSetName, bool *complete) {
    kern_return_t err;
    mach_port_name_array_t memberNames = nullptr;
    mach_msg_type_number_t memberNamesCount = 0;

    err = mach_port_get_set_status(taskSendRight, portSetName, &memberNames, &memberNamesCount);
    if (err != KERN_SUCCESS) {
        *complete = *complete && err != KERN_RESOURCE_SHORTAGE;
        fputs(",\"members\":null", stdout);
    } else {
        fputs(",\"members\":[", stdout);
        for (mach_msg_type_number_t memberIndex = 0; memberIndex < memberNamesCount;
             memberIndex++) {
            char number[24];
            char *end = number;
            if (memberIndex != 0) {
                *end++ = ',';
            }
            end = AppendDecimal(end, memberNames[memberIndex]);
            fwrite(number, 1, static_cast<size_t>(end - number), stdout);
        }
        fputc(']', stdout);
    }
    ReleasePortSetMembers(memberNames, memberNamesCount);
}

// Appends a string literal's characters, its length known when compiled.
template <size_t Size> char *AppendLiteral(char *at, const char (&text)[Size]) {
    return static_cast<char *>(memcpy(at, text, Size - 1)) + (Size - 1);
}

// What the name denotes and who holds its other ends, or null when the scan
// cannot say; returns the query's error.
kern_return_t WriteEndpoints(mach_port_t endpointScan, mach_port_t taskSendRight, pid_t pid,
                             mach_port_name_t name) {
    PortEndpoints endpoints{};
    kern_return_t err = GetPortEndpoints(endpointScan, taskSendRight, pid, name, &endpoints);
    if (err != KERN_SUCCESS) {
        fputs(",\"endpoints\":null", stdout);
        return err;
    }
    fputs(",\"endpoints\":{\"identity\":", stdout);
    if (endpoints.identity != nullptr) {
        WriteJsonString(stdout, endpoints.identity, endpoints.identityLength);
    } else {
        fputs("null", stdout);
    }
    fputs(",\"remote\":", stdout);
    if (endpoints.remote != nullptr) {
        WriteJsonString(stdout, endpoints.remote, endpoints.remoteLength);
    } else {
        fputs("null", stdout);
    }
    fputs(",\"ends\":[", stdout);
    // A name held by thousands of processes (a shell's standard input) has
    // as many ends: gathered in a buffer and written in few pieces.
    constexpr size_t kEndRoom = 64 + JsonStringRoom(sizeof(PortEnd::command));
    char text[8192];
    char *at = text;
    for (mach_msg_type_number_t i = 0; i < endpoints.endsCount; i++) {
        if (static_cast<size_t>(at - text) > sizeof text - kEndRoom) {
            fwrite(text, 1, static_cast<size_t>(at - text), stdout);
            at = text;
        }
        const PortEnd &end = endpoints.ends[i];
        if (i != 0) {
            *at++ = ',';
        }
        at = AppendLiteral(at, "{\"pid\":");
        at = AppendLiteral(AppendSigned(at, end.pid), ",\"command\":");
        at = AppendJsonString(at, end.command, strnlen(end.command, sizeof end.command));
        at = AppendDecimal(AppendLiteral(at, ",\"name\":"), end.name);
        *at++ = '}';
    }
    at = AppendDecimal(AppendText(at, "],\"unreadable\":"), endpoints.unreadable);
    *at++ = '}';
    fwrite(text, 1, static_cast<size_t>(at - text), stdout);
    ReleasePortEndpoints(&endpoints);
    return KERN_SUCCESS;
}

// One row, its own line: the counts (0 for a right the name does not hold,
// null where the lookup failed, the table's blank and ???), then the wide
// columns of the table, whichever applies. False when a value or its ends
// were lost to a shortage of memory or descriptors.
bool WriteRow(mach_port_t taskSendRight, pid_t pid, mach_port_name_t name, mach_port_type_t type,
              mach_port_t endpointScan, bool first) {
    bool complete = true;
    char row[512];
    char *at = AppendText(row, first ? "\n{\"name\":" : ",\n{\"name\":");
    at = AppendDecimal(at, name);
    at = AppendText(at, ",\"hex\":\"");
    at = AppendHex(at, name);
    at = AppendText(at, "\",");
    for (mach_port_right_t right = MACH_PORT_RIGHT_SEND; right <= MACH_PORT_RIGHT_DEAD_NAME;
         right++) {
        at = AppendText(at, kRightKeys[right]);
        if ((type & MACH_PORT_TYPE(right)) == 0) {
            *at++ = '0';
            continue;
        }
        mach_port_urefs_t refCount = 0;
        kern_return_t lookupErr = mach_port_get_refs(taskSendRight, name, right, &refCount);
        complete = complete && lookupErr != KERN_RESOURCE_SHORTAGE;
        if (lookupErr == KERN_SUCCESS) {
            at = AppendDecimal(at, refCount);
        } else {
            at = AppendText(at, "null");
        }
    }
    at =
        AppendText(at, (type & MACH_PORT_TYPE_DNREQUEST) != 0 ? ",\"dnr\":true" : ",\"dnr\":false");
    bool portSet = (type & MACH_PORT_TYPE_PORT_SET) != 0;
    if (!portSet && (type & MACH_PORT_TYPE_RECEIVE) != 0) {
        at = AppendStatus(at, taskSendRight, name, &complete);
    }
    fwrite(row, 1, static_cast<size_t>(at - row), stdout);
    if (portSet) {
        WriteMembers(taskSendRight, name, &complete);
    }
    kern_return_t endsErr = KERN_SUCCESS;
    if (endpointScan != MACH_PORT_NULL) {
        endsErr = WriteEndpoints(endpointScan, taskSendRight, pid, name);
    }
    fputc('}', stdout);
    return complete && endsErr != KERN_RESOURCE_SHORTAGE;
}

} // namespace

kern_return_t WritePortSpaceJson(pid_t pid, mach_port_t endpointScan, bool *attached) {
    kern_return_t err;
    PortList list{};

    err = OpenPortList(pid, &list);
    *attached = list.taskSendRight != MACH_PORT_NULL;
    if (err != KERN_SUCCESS) {
        fputs("null", stdout);
    } else {
        fputc('[', stdout);
        bool complete = true;
        for (unsigned int i = 0; i < list.rightNamesCount; i++) {
            complete = WriteRow(list.taskSendRight, pid, list.rightNames[i], list.rightTypes[i],
                                endpointScan, i == 0) &&
                       complete;
        }
        fputs(list.rightNamesCount != 0 ? "\n]" : "]", stdout);
        if (!complete) {
            PrintShortage(pid);
            err = KERN_RESOURCE_SHORTAGE;
        }
    }
    ClosePortList(&list);
    return err;
}
