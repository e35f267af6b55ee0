#pragma once
// Keeps every object it hands out alive, so that a reference the audio thread drops is never the last
// one and nothing is freed there. Owned and used by one thread that is not the audio thread; an object
// only the pool still holds is replaced (and destroyed) by the next acquire, on that thread.

#include <list>
#include <memory>
#include <utility>

namespace brisel {

template <typename T>
class KeepAlivePool {
public:
    template <typename... Args>
    std::shared_ptr<T> acquire(Args&&... args) {
        for (auto& entry : entries)
            if (entry.use_count() == 1) {
                entry = std::make_shared<T>(std::forward<Args>(args)...);
                return entry;
            }
        entries.push_back(std::make_shared<T>(std::forward<Args>(args)...));
        return entries.back();
    }

    std::size_t size() const { return entries.size(); }

private:
    std::list<std::shared_ptr<T>> entries;
};

} // namespace brisel
