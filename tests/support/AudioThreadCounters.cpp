#include "AudioThreadCounters.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local bool onAudioThread = false;
std::atomic<long> allocations { 0 };
std::atomic<long> frees { 0 };
std::atomic<long> locks { 0 };

void* allocate(std::size_t n, std::size_t alignment = 0) {
    if (onAudioThread)
        ++allocations;
    void* p = alignment ? std::aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment) : std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept {
    if (p && onAudioThread)
        ++frees;
    std::free(p);
}

using LockFunction = int (*)(pthread_mutex_t*);
// Looked up at the first lock: shared libraries' constructors (GLib's) lock before this file's statics exist.
std::atomic<LockFunction> realLock { nullptr };

} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (onAudioThread)
        ++locks;
    auto lock = realLock.load(std::memory_order_relaxed);
    if (lock == nullptr) {
        lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realLock.store(lock, std::memory_order_relaxed);
    }
    return lock(mutex);
}

namespace brisel::test {

AudioThreadCounts countOnAudioThread(const std::function<void()>& work) {
    const long a = allocations, f = frees, l = locks;
    onAudioThread = true;
    work();
    onAudioThread = false;
    return { allocations - a, frees - f, locks - l };
}

} // namespace brisel::test
