#include "kernel/linux/mach/arrays.h"

#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace linuxkernel {
namespace {

// Few arrays are out at once (a row's, released before the next row's are
// handed out), the last handed out released first: a list searched from its
// end, which allocates nothing per array once it has grown.
std::vector<std::pair<vm_address_t, vm_size_t>> &Outstanding() {
    static std::vector<std::pair<vm_address_t, vm_size_t>> arrays;
    return arrays;
}

} // namespace

void *HandOutArray(size_t bytes) {
    void *array = malloc(bytes == 0 ? 1 : bytes);
    if (array == nullptr) {
        return nullptr;
    }
    try {
        Outstanding().emplace_back(reinterpret_cast<vm_address_t>(array), bytes);
    } catch (const std::bad_alloc &) {
        free(array);
        return nullptr;
    }
    return array;
}

kern_return_t ReleaseArray(vm_address_t address, vm_size_t size) {
    auto &arrays = Outstanding();
    for (size_t at = arrays.size(); at-- > 0;) {
        if (arrays[at].first != address) {
            continue;
        }
        if (arrays[at].second != size) {
            return KERN_INVALID_ADDRESS;
        }
        arrays.erase(arrays.begin() + static_cast<std::ptrdiff_t>(at));
        free(reinterpret_cast<void *>(address));
        return KERN_SUCCESS;
    }
    return KERN_INVALID_ADDRESS;
}

size_t OutstandingArrays() {
    return Outstanding().size();
}

} // namespace linuxkernel
