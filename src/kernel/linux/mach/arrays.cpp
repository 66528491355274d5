#include "kernel/linux/mach/arrays.h"

#include <cstdlib>
#include <new>
#include <unordered_map>

namespace linuxkernel {
namespace {

std::unordered_map<vm_address_t, vm_size_t> &Outstanding() {
    static std::unordered_map<vm_address_t, vm_size_t> arrays;
    return arrays;
}

} // namespace

void *HandOutArray(size_t bytes) {
    void *array = malloc(bytes == 0 ? 1 : bytes);
    if (array == nullptr) {
        return nullptr;
    }
    try {
        Outstanding().emplace(reinterpret_cast<vm_address_t>(array), bytes);
    } catch (const std::bad_alloc &) {
        free(array);
        return nullptr;
    }
    return array;
}

kern_return_t ReleaseArray(vm_address_t address, vm_size_t size) {
    auto &arrays = Outstanding();
    auto it = arrays.find(address);
    if (it == arrays.end() || it->second != size) {
        return KERN_INVALID_ADDRESS;
    }
    arrays.erase(it);
    free(reinterpret_cast<void *>(address));
    return KERN_SUCCESS;
}

size_t OutstandingArrays() {
    return Outstanding().size();
}

} // namespace linuxkernel
