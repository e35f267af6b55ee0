#include "Timer.h"

namespace brisel {

Timer::Timer(std::function<void()> callback) : callback(std::move(callback)) {}

Timer::Timer(std::function<void()> callback, int intervalMs) : callback(std::move(callback)) {
    startTimer(intervalMs);
}

Timer::~Timer() {
    stopTimer();
}

void Timer::timerCallback() {
    callback();
}

} // namespace brisel
