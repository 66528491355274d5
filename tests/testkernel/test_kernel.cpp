/*
 * Plays the kernel for tests: each call function below takes its answer from one installed script
 * and notes its effect in one ledger, both reached through a single global pointer. A ScopedKernel
 * must be alive before the first call. task_for_pid comes first in practice, because the port
 * calls accept only the rights it deals out. Arrays and rights enter the ledger when handed out
 * and leave it on a matching release, so what remains at the end was leaked. A call that fails
 * writes none of its output parameters.
 */
#include "test_kernel.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testkernel {
namespace {

// The report's task right, the only one mach_port_names and the single-port queries accept, apart
// from mach_port_kobject. It lies below 0x2007, where the rights of other tasks start, so the two
// kinds cannot collide.
constexpr mach_port_t kTaskRight = 0x907;

// The script is held by value and is not constant, because sysctl counts fetchesThatGrow down in
// it.
struct State {
    Script script;
    Ledger ledger;
};

// Owned by the live ScopedKernel and null without one. The call functions have fixed C signatures,
// so they can reach the script only through a global.
State *gActive = nullptr;

// Throws instead of returning a default, so a test that forgot its ScopedKernel stops at the first
// call with a clear reason.
State &Active() {
    if (gActive == nullptr) {
        throw std::logic_error("kernel call without a ScopedKernel");
    }
    return *gActive;
}

// The first match wins if a script lists a name twice. Null means the name is not in the script,
// which the callers answer with KERN_INVALID_NAME. The pointer leads into the active script and
// dies with it.
const Port *FindPort(mach_port_name_t name) {
    for (const Port &port : Active().script.ports) {
        if (port.name == name) {
            return &port;
        }
    }
    return nullptr;
}

// Copies values into a malloc'd array that the caller must give back through vm_deallocate.
template <typename T> T *HandOut(const std::vector<T> &values) {
    // Never a null array, even for no elements, so that the release is seen.
    size_t bytes = values.size() * sizeof(T);
    auto *array = static_cast<T *>(malloc(bytes == 0 ? 1 : bytes));
    if (!values.empty()) {
        memcpy(array, values.data(), bytes);
    }
    // Records the payload size, not the size malloc was given: three 4-byte names count as 12, an
    // empty array as 0 although one byte was allocated. vm_deallocate demands exactly this number,
    // which a caller gets from count times element size.
    Active().ledger.arrays[reinterpret_cast<vm_address_t>(array)] = bytes;
    return array;
}

// Sets *index only on a match. Callers need the position as well as the task, since RightOfTask
// computes the right from it.
const Task *FindTask(pid_t pid, size_t *index) {
    const std::vector<Task> &tasks = Active().script.tasks;
    for (size_t i = 0; i < tasks.size(); i++) {
        if (tasks[i].pid == pid) {
            *index = i;
            return &tasks[i];
        }
    }
    return nullptr;
}

// The right task_for_pid hands out for tasks[index].
mach_port_t RightOfTask(const Task &task, size_t index) {
    // tasks[0] gets 0x2007 and tasks[1] gets 0x2107. A task marked reportTask gets kTaskRight at
    // any position, so the report calls and the scan calls both work on it.
    return task.reportTask ? kTaskRight : static_cast<mach_port_t>(0x2007 + 0x100 * index);
}

// Inverts RightOfTask by computing each task's right again, so no table of issued rights is kept.
// kTaskRight finds nothing when no task is marked reportTask.
const Task *TaskOfRight(mach_port_t right) {
    const std::vector<Task> &tasks = Active().script.tasks;
    for (size_t i = 0; i < tasks.size(); i++) {
        if (RightOfTask(tasks[i], i) == right) {
            return &tasks[i];
        }
    }
    return nullptr;
}

void Log(const std::string &entry) {
    Active().ledger.calls.push_back(entry);
}

} // namespace

// The check must come before the assignment. A constructor that throws runs no destructor, so the
// kernel installed earlier stays in place and keeps its ledger.
ScopedKernel::ScopedKernel(Script script) {
    if (gActive != nullptr) {
        throw std::logic_error("a ScopedKernel is already installed");
    }
    gActive = new State{std::move(script), {}};
}

// Frees what the test never released, so a leak found through the ledger does not also leak heap
// memory. Rights are plain numbers and need no freeing.
ScopedKernel::~ScopedKernel() {
    for (const auto &[address, size] : gActive->ledger.arrays) {
        free(reinterpret_cast<void *>(address));
    }
    delete gActive;
    gActive = nullptr;
}

// A live view, not a snapshot: calls made later show up in it. It is valid until the ScopedKernel
// is destroyed.
const Ledger &ScopedKernel::ledger() const {
    return gActive->ledger;
}

// badReleases is checked too, because a double release leaves both containers empty. A release
// that was told to fail through releaseResult still counts as done.
bool ScopedKernel::allReleased() const {
    const Ledger &ledger = gActive->ledger;
    return ledger.arrays.empty() && ledger.rights.empty() && ledger.badReleases == 0;
}

// strncpy adds no terminator to a command of MAXCOMLEN bytes or more, so the record is zeroed
// first and longer commands are cut.
kinfo_proc Process(pid_t pid, const char *command) {
    kinfo_proc record{};
    record.kp_proc.p_pid = pid;
    strncpy(record.kp_proc.p_comm, command, MAXCOMLEN);
    return record;
}

} // namespace testkernel

using testkernel::Active;
using testkernel::Log;

// Logged before the arguments are checked, as in the other Mach calls, so refused calls appear in
// the ledger as well.
kern_return_t task_for_pid(mach_port_name_t target_tport, int pid, mach_port_name_t *t) {
    Log("task_for_pid " + std::to_string(pid));
    if (target_tport != mach_task_self_ || t == nullptr) {
        return KERN_INVALID_ARGUMENT;
    }
    size_t index = 0;
    const testkernel::Task *task = testkernel::FindTask(pid, &index);
    // A pid among the tasks answers with its own result. Any other pid falls back to the
    // script-wide result and, on success, to kTaskRight.
    kern_return_t result =
        task != nullptr ? task->taskForPidResult : Active().script.taskForPidResult;
    if (result != KERN_SUCCESS) {
        return result;
    }
    *t = task != nullptr ? testkernel::RightOfTask(*task, index) : testkernel::kTaskRight;
    // One entry per call, not per right: asking twice for the same pid needs two calls of
    // mach_port_deallocate.
    Active().ledger.rights.push_back(*t);
    return KERN_SUCCESS;
}

kern_return_t mach_port_names(ipc_space_t task, mach_port_name_array_t *names,
                              mach_msg_type_number_t *namesCnt, mach_port_type_array_t *types,
                              mach_msg_type_number_t *typesCnt) {
    Log("mach_port_names");
    if (task != testkernel::kTaskRight) {
        return KERN_INVALID_NAME;
    }
    const testkernel::Script &script = Active().script;
    if (script.namesResult != KERN_SUCCESS) {
        return script.namesResult;
    }
    std::vector<mach_port_name_t> nameValues;
    std::vector<mach_port_type_t> typeValues;
    for (const testkernel::Port &port : script.ports) {
        nameValues.push_back(port.name);
        typeValues.push_back(port.type);
    }
    // At most one of these two loops runs, by the sign of typesCountDelta. With three ports, +1
    // gives three names and four types, -1 gives three names and two types, and -5 stops at zero
    // types.
    for (int extra = 0; extra < script.typesCountDelta; extra++) {
        typeValues.push_back(0);
    }
    for (int missing = 0; missing > script.typesCountDelta && !typeValues.empty(); missing--) {
        typeValues.pop_back();
    }
    *names = testkernel::HandOut(nameValues);
    *namesCnt = static_cast<mach_msg_type_number_t>(nameValues.size());
    *types = testkernel::HandOut(typeValues);
    *typesCnt = static_cast<mach_msg_type_number_t>(typeValues.size());
    return KERN_SUCCESS;
}

kern_return_t mach_port_get_refs(ipc_space_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t *refs) {
    Log("mach_port_get_refs " + std::to_string(name) + " " + std::to_string(right));
    if (task != testkernel::kTaskRight) {
        return KERN_INVALID_NAME;
    }
    const testkernel::Port *port = testkernel::FindPort(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    // Must precede the lookups below, which use right as an index into arrays of
    // MACH_PORT_RIGHT_NUMBER elements. The port's type is not consulted, so a count is answered
    // even for a right the type lacks.
    if (right >= MACH_PORT_RIGHT_NUMBER) {
        return KERN_INVALID_VALUE;
    }
    if (port->refsResult[right] != KERN_SUCCESS) {
        return port->refsResult[right];
    }
    *refs = port->refs[right];
    return KERN_SUCCESS;
}

kern_return_t mach_port_get_attributes(ipc_space_t task, mach_port_name_t name,
                                       mach_port_flavor_t flavor, mach_port_info_t port_info_out,
                                       mach_msg_type_number_t *port_info_outCnt) {
    Log("mach_port_get_attributes " + std::to_string(name));
    if (task != testkernel::kTaskRight) {
        return KERN_INVALID_NAME;
    }
    // On entry *port_info_outCnt is the caller's capacity. Refusing a smaller one keeps the memcpy
    // below inside the caller's buffer.
    if (flavor != MACH_PORT_RECEIVE_STATUS || port_info_outCnt == nullptr ||
        *port_info_outCnt < MACH_PORT_RECEIVE_STATUS_COUNT) {
        return KERN_INVALID_ARGUMENT;
    }
    const testkernel::Port *port = testkernel::FindPort(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (port->statusResult != KERN_SUCCESS) {
        return port->statusResult;
    }
    // The whole status is copied whatever statusCountOut says, so a test can report a count that
    // differs from what was written.
    memcpy(port_info_out, &port->status, sizeof(port->status));
    *port_info_outCnt = port->statusCountOut;
    return KERN_SUCCESS;
}

kern_return_t GetPortStatusUnknown(mach_port_t task, mach_port_name_t name, natural_t *unknown) {
    Log("GetPortStatusUnknown " + std::to_string(name));
    if (task != testkernel::kTaskRight) {
        return KERN_INVALID_NAME;
    }
    const testkernel::Port *port = testkernel::FindPort(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (port->unknownResult != KERN_SUCCESS) {
        return port->unknownResult;
    }
    *unknown = port->unknownFields;
    return KERN_SUCCESS;
}

// The port's type is not checked. A set without members still hands out an array, which has to be
// released with size 0.
kern_return_t mach_port_get_set_status(ipc_space_t task, mach_port_name_t name,
                                       mach_port_name_array_t *members,
                                       mach_msg_type_number_t *membersCnt) {
    Log("mach_port_get_set_status " + std::to_string(name));
    if (task != testkernel::kTaskRight) {
        return KERN_INVALID_NAME;
    }
    const testkernel::Port *port = testkernel::FindPort(name);
    if (port == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (port->membersResult != KERN_SUCCESS) {
        return port->membersResult;
    }
    *members = testkernel::HandOut(port->members);
    *membersCnt = static_cast<mach_msg_type_number_t>(port->members.size());
    return KERN_SUCCESS;
}

// Only a release in the caller's own space matches. Passing the target task's right instead is
// counted as a bad release.
kern_return_t mach_port_deallocate(ipc_space_t task, mach_port_name_t name) {
    Log("mach_port_deallocate " + std::to_string(name));
    testkernel::Ledger &ledger = Active().ledger;
    if (task != mach_task_self_) {
        ledger.badReleases++;
        return KERN_INVALID_ARGUMENT;
    }
    for (auto it = ledger.rights.begin(); it != ledger.rights.end(); ++it) {
        if (*it == name) {
            // Removes a single entry, then answers with releaseResult, so a scripted failure does
            // not make the right look leaked.
            ledger.rights.erase(it);
            return Active().script.releaseResult;
        }
    }
    ledger.badReleases++;
    return KERN_INVALID_NAME;
}

// Address and size must both match the ledger. After a wrong size the array stays recorded and is
// freed by the ScopedKernel destructor.
kern_return_t vm_deallocate(vm_map_t target_task, vm_address_t address, vm_size_t size) {
    Log("vm_deallocate " + std::to_string(size));
    testkernel::Ledger &ledger = Active().ledger;
    auto it = ledger.arrays.find(address);
    if (target_task != mach_task_self_ || it == ledger.arrays.end() || it->second != size) {
        ledger.badReleases++;
        return KERN_INVALID_ADDRESS;
    }
    free(reinterpret_cast<void *>(address));
    ledger.arrays.erase(it);
    return Active().script.releaseResult;
}

// Serves the usual two steps: a probe with a null oldp learns the size, then a fetch fills the
// buffer.
int sysctl(int *name, unsigned int namelen, void *oldp, size_t *oldlenp, void *newp,
           size_t newlen) {
    testkernel::State &state = Active();
    // Counted before the arguments are checked but logged after, so a refused call raises
    // sysctlCalls without adding an entry to calls.
    state.ledger.sysctlCalls++;
    if (namelen != 3 || name == nullptr || name[0] != CTL_KERN || name[1] != KERN_PROC ||
        name[2] != KERN_PROC_ALL || oldlenp == nullptr || newp != nullptr || newlen != 0) {
        errno = EINVAL;
        return -1;
    }
    const testkernel::Script &script = state.script;
    size_t tableBytes = script.processes.size() * sizeof(kinfo_proc) + script.trailingBytes;
    if (oldp == nullptr) {
        Log("sysctl probe");
        if (script.probeErrno != 0) {
            errno = script.probeErrno;
            return -1;
        }
        *oldlenp = tableBytes;
        return 0;
    }
    Log("sysctl fetch " + std::to_string(*oldlenp));
    // Goes through state.script because the count is used up. With 2, the first two fetches fail
    // with ENOMEM and the third goes on to the fetchErrno check.
    if (state.script.fetchesThatGrow > 0) {
        state.script.fetchesThatGrow--;
        errno = ENOMEM;
        return -1;
    }
    if (script.fetchErrno != 0) {
        errno = script.fetchErrno;
        return -1;
    }
    if (*oldlenp < tableBytes) {
        errno = ENOMEM;
        return -1;
    }
    // data() of an empty vector may be null, which memcpy does not allow even for zero bytes.
    if (!script.processes.empty()) {
        memcpy(oldp, script.processes.data(), script.processes.size() * sizeof(kinfo_proc));
    }
    // Fills the partial record behind the last whole one. The capacity check above covers these
    // bytes too, and nonzero filler shows up if a caller reads them as a process.
    memset(static_cast<char *>(oldp) + script.processes.size() * sizeof(kinfo_proc), 0x5a,
           script.trailingBytes);
    *oldlenp = tableBytes;
    return 0;
}

// Answers for the right of any scripted task, not just the report's. On success the caller owes
// two releases, one of them for the empty tree with size 0.
kern_return_t mach_port_space_info(ipc_space_read_t space, ipc_info_space_t *space_info,
                                   ipc_info_name_array_t *table_info,
                                   mach_msg_type_number_t *table_infoCnt,
                                   ipc_info_tree_name_array_t *tree_info,
                                   mach_msg_type_number_t *tree_infoCnt) {
    Log("mach_port_space_info " + std::to_string(space));
    const testkernel::Task *task = testkernel::TaskOfRight(space);
    if (task == nullptr) {
        return KERN_INVALID_NAME;
    }
    if (task->spaceInfoResult != KERN_SUCCESS) {
        return task->spaceInfoResult;
    }
    std::vector<ipc_info_name_t> table;
    for (const testkernel::SpaceName &name : task->names) {
        ipc_info_name_t entry{};
        entry.iin_name = name.name;
        entry.iin_type = name.type;
        entry.iin_urefs = 1;
        entry.iin_object = name.object;
        table.push_back(entry);
    }
    *space_info = ipc_info_space_t{};
    space_info->iis_table_size = static_cast<natural_t>(table.size());
    *table_info = testkernel::HandOut(table);
    *table_infoCnt = static_cast<mach_msg_type_number_t>(table.size());
    // The tree is empty on every kernel that has a table, but still handed out.
    *tree_info = testkernel::HandOut(std::vector<ipc_info_tree_name_t>{});
    *tree_infoCnt = 0;
    return KERN_SUCCESS;
}

// A name without a kernel object is still a success, with type 0. Only a name missing from the
// task's table fails.
kern_return_t mach_port_kobject(ipc_space_read_t task, mach_port_name_t name,
                                natural_t *object_type, mach_vm_address_t *object_addr) {
    Log("mach_port_kobject " + std::to_string(name));
    const testkernel::Task *owner = testkernel::TaskOfRight(task);
    if (owner == nullptr) {
        return KERN_INVALID_NAME;
    }
    for (const testkernel::SpaceName &entry : owner->names) {
        if (entry.name == name) {
            *object_type = entry.kobjectType;
            *object_addr = 0;
            return KERN_SUCCESS;
        }
    }
    return KERN_INVALID_NAME;
}

// Shares the ledger with HandOut, so vm_deallocate takes back both kinds of memory by the same
// rule.
kern_return_t vm_allocate(vm_map_t target_task, vm_address_t *address, vm_size_t size, int flags) {
    Log("vm_allocate " + std::to_string(size));
    if (target_task != mach_task_self_ || address == nullptr || flags != VM_FLAGS_ANYWHERE) {
        return KERN_INVALID_ARGUMENT;
    }
    void *memory = malloc(size == 0 ? 1 : size);
    if (memory == nullptr) {
        return KERN_RESOURCE_SHORTAGE;
    }
    *address = reinterpret_cast<vm_address_t>(memory);
    Active().ledger.arrays[*address] = size;
    return KERN_SUCCESS;
}
