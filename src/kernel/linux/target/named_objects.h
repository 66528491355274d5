// What the layer hands out under port names (task rights, endpoint scans):
// each sort in a list of its own, under names a step apart that skip the
// null name, the own task's and any name still in use.
#pragma once

#include "kernel/kernel.h"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace linuxkernel {

// Object has a member name, which Add sets.
template <typename Object> class NamedObjects {
  public:
    explicit NamedObjects(mach_port_name_t first) : next_(first) {}

    // Keeps object under a new name and returns the name; throws
    // std::bad_alloc, with object released, when there is no room.
    mach_port_name_t Add(std::unique_ptr<Object> object) {
        mach_port_name_t name = NewName();
        object->name = name;
        objects_.push_back(std::move(object));
        return name;
    }

    // The object of that name, or nullptr.
    Object *Find(mach_port_name_t name) const {
        for (const auto &object : objects_) {
            if (object->name == name) {
                return object.get();
            }
        }
        return nullptr;
    }

    // Forgets the object of that name and hands it back for the caller to
    // release; nullptr for a name that is not one.
    std::unique_ptr<Object> Take(mach_port_name_t name) {
        for (auto it = objects_.begin(); it != objects_.end(); ++it) {
            if ((*it)->name == name) {
                std::unique_ptr<Object> object = std::move(*it);
                objects_.erase(it);
                return object;
            }
        }
        return nullptr;
    }

    size_t Count() const { return objects_.size(); }
    const std::vector<std::unique_ptr<Object>> &All() const { return objects_; }

  private:
    mach_port_name_t NewName() {
        for (;;) {
            mach_port_name_t name = next_;
            next_ += 0x100;
            if (name != MACH_PORT_NULL && name != mach_task_self_ && Find(name) == nullptr) {
                return name;
            }
        }
    }

    mach_port_name_t next_;
    std::vector<std::unique_ptr<Object>> objects_;
};

} // namespace linuxkernel
