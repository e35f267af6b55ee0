#pragma once
// A list of callbacks where every connection answers its own disconnect callable. The callable holds only
// a weak reference to the list, so it may be called after the signal is gone. Message thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace brisel {

template <typename Signature>
class Signal {
public:
    struct Slot {
        std::uint64_t id;
        std::function<Signature> callback;
    };

    struct SlotsHolder {
        std::uint64_t nextId = 0;
        std::vector<Slot> connections;
    };

    std::function<void()> connect(std::function<Signature>&& callback) {
        const auto id = holder->nextId++;
        holder->connections.push_back({ id, std::move(callback) });
        return [weak = std::weak_ptr<SlotsHolder>(holder), id] {
            if (auto slots = weak.lock())
                std::erase_if(slots->connections, [id](const Slot& slot) { return slot.id == id; });
        };
    }

    // Runs over a copy: connections made or removed by a callback take effect from the next emission.
    template <typename... Args>
    void emit(Args&&... args) const {
        const auto copy = holder->connections;
        for (const auto& slot : copy)
            if (slot.callback)
                slot.callback(args...);
    }

private:
    std::shared_ptr<SlotsHolder> holder = std::make_shared<SlotsHolder>();
};

} // namespace brisel
