#include "report/report.h"
#include "support/assertion.h"

#include <cstdio>
#include <cstring>
#include <string_view>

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

// A row's ends cell, gathered and written in few writes: at the cap -e
// writes one for every row, most with an end, and printf for each part of
// it was a third of what -e added to the report's own work. Flush writes
// what is left (no destructor does: the Darwin build carries no C++
// runtime for its terminate path).
class Cell {
  public:
    Cell() = default;
    Cell(const Cell &) = delete;
    Cell &operator=(const Cell &) = delete;

    void Add(const char *bytes, size_t length) {
        if (length > sizeof text_ - used_) {
            Flush();
            if (length > sizeof text_) {
                fwrite(bytes, 1, length, stdout);
                return;
            }
        }
        memcpy(text_ + used_, bytes, length);
        used_ += length;
    }
    void Add(std::string_view text) { Add(text.data(), text.size()); }

    // As PrintEscaped writes them.
    void AddEscaped(const char *bytes, size_t length) {
        size_t plainFrom = 0;
        for (size_t i = 0; i < length; i++) {
            auto byte = static_cast<unsigned char>(bytes[i]);
            if (Escaped(byte)) {
                Add(bytes + plainFrom, i - plainFrom);
                const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
                Add(escape, sizeof escape);
                plainFrom = i + 1;
            }
        }
        Add(bytes + plainFrom, length - plainFrom);
    }

    // As "%llu" would.
    void AddDecimal(unsigned long long number) {
        char digits[24];
        size_t at = sizeof digits;
        do {
            digits[--at] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        Add(digits + at, sizeof digits - at);
    }

    // As "%#x" would: 0 alone, else 0x and lowercase digits.
    void AddAltHex(unsigned number) {
        char digits[12];
        size_t at = sizeof digits;
        do {
            digits[--at] = kHex[number & 0xf];
            number >>= 4;
        } while (number != 0);
        if (digits[at] != '0') {
            digits[--at] = 'x';
            digits[--at] = '0';
        }
        Add(digits + at, sizeof digits - at);
    }

    void Flush() {
        fwrite(text_, 1, used_, stdout);
        used_ = 0;
    }

  private:
    static constexpr char kHex[] = "0123456789abcdef";
    char text_[512];
    size_t used_ = 0;
};

// The command is escaped like the identity: a process may name itself
// anything, newlines, terminal controls and the list's own punctuation
// included.
void AddEnd(Cell *cell, const PortEnd &end) {
    size_t length = 0;
    while (length < sizeof end.command && end.command[length] != '\0') {
        length++;
    }
    if (end.pid < 0) {
        cell->Add("-");
    }
    cell->AddDecimal(end.pid < 0 ? 0ULL - static_cast<unsigned long long>(end.pid)
                                 : static_cast<unsigned long long>(end.pid));
    cell->Add(" (");
    cell->AddEscaped(end.command, length);
    cell->Add(") ");
    cell->AddAltHex(end.name);
}

} // namespace

void PrintEscaped(const char *bytes, size_t length) {
    Cell cell;
    cell.AddEscaped(bytes, length);
    cell.Flush();
}

kern_return_t PrintPortEndpoints(mach_port_t endpointScan, mach_port_t taskSendRight, pid_t pid,
                                 mach_port_name_t name) {
    PortEndpoints endpoints{};
    kern_return_t err = GetPortEndpoints(endpointScan, taskSendRight, pid, name, &endpoints);
    if (err != KERN_SUCCESS) {
        printf("  ???");
        return err;
    }
    Cell cell;
    cell.Add("  ");
    if (endpoints.identity != nullptr && endpoints.identityLength > 0) {
        cell.AddEscaped(endpoints.identity, endpoints.identityLength);
    } else {
        cell.Add("-");
    }
    std::string_view separator = " -> ";
    for (mach_msg_type_number_t i = 0; i < endpoints.endsCount; i++) {
        cell.Add(separator);
        AddEnd(&cell, endpoints.ends[i]);
        separator = ", ";
    }
    if (endpoints.remote != nullptr) {
        cell.Add(separator);
        cell.AddEscaped(endpoints.remote, endpoints.remoteLength);
    }
    if (endpoints.unreadable != 0) {
        cell.Add(" (");
        cell.AddDecimal(endpoints.unreadable);
        cell.Add(" unreadable)");
    }
    cell.Flush();
    ReleasePortEndpoints(&endpoints);
    return KERN_SUCCESS;
}

void ReleasePortEndpoints(PortEndpoints *endpoints) {
    Release(endpoints->identity, endpoints->identityLength);
    Release(endpoints->remote, endpoints->remoteLength);
    Release(endpoints->ends, endpoints->endsCount * sizeof(PortEnd));
    *endpoints = PortEndpoints{};
}
