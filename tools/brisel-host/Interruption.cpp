#include "Interruption.h"

#include <csignal>
#include <cstdlib>

namespace brisel::host {

namespace {

std::atomic<bool> stop { false };
std::atomic<int> stopSignal { 0 };
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

void requestStop(int signal) {
    stopSignal.store(signal);
    stop.store(true);
}

} // namespace

void stopOnInterruption() {
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;   // the second signal takes its default action
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<bool>& stopRequested() { return stop; }

void finishInterruption() {
    const int signal = stopSignal.load();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);   // only if the signal was blocked on this thread
}

} // namespace brisel::host
