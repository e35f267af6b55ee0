#pragma once
// The clock of the periodic checks. Tests give the updater a clock of their own that they move by hand;
// the updater then looks at it at least every `longest_wait`.

#include <chrono>

namespace updater {

class UpdaterClock {
public:
    virtual ~UpdaterClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual std::chrono::milliseconds longest_wait() const = 0;
};

class SteadyUpdaterClock final : public UpdaterClock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::milliseconds longest_wait() const override { return std::chrono::hours(24); }
};

} // namespace updater
