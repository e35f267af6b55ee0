#pragma once
// One shared object per process while anybody holds it: the singleton keeps only a weak reference, so the
// object goes with its last holder and the next caller gets a fresh one.

#include <memory>
#include <mutex>

namespace brisel {

template <typename T>
class SharedSingleton {
public:
    static std::shared_ptr<T> getInstance() {
        std::lock_guard lock(instanceLock);
        if (auto existing = instance.lock())
            return existing;
        auto created = std::make_shared<T>();
        instance = created;
        return created;
    }

private:
    static inline std::mutex instanceLock;
    static inline std::weak_ptr<T> instance;
};

} // namespace brisel
