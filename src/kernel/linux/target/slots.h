// Opaque state that the code owning it declares as a type of its own and
// asks for by that type; the holder (the per-target session, the endpoint
// scan) knows none of them and empties them all at once.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace linuxkernel {

// What a slot's type derives from.
struct Slot {
    Slot() = default;
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;
    virtual ~Slot() = default;
};

class Slots {
  public:
    // The holder's State, made empty on first use since the last Clear;
    // throws std::bad_alloc when it cannot be made.
    template <typename State> State &Get() {
        const void *tag = TagOf<State>();
        for (const auto &[slotTag, slot] : slots_) {
            if (slotTag == tag) {
                return static_cast<State &>(*slot);
            }
        }
        auto made = std::make_unique<State>();
        State &state = *made;
        slots_.emplace_back(tag, std::move(made));
        return state;
    }

    // Forgets every state; never allocates, so it also clears up after
    // memory ran out part way.
    void Clear() noexcept { slots_.clear(); }

    // How many states are made (for tests).
    size_t Count() const { return slots_.size(); }

  private:
    // One address per type, through the whole program.
    template <typename State> static const void *TagOf() {
        static const char tag = 0;
        return &tag;
    }

    std::vector<std::pair<const void *, std::unique_ptr<Slot>>> slots_;
};

} // namespace linuxkernel
