#pragma once
// A JUCE timer that calls a stored function on the message thread.

#include <juce_events/juce_events.h>

#include <functional>

namespace brisel {

class Timer : public juce::Timer {
public:
    explicit Timer(std::function<void()> callback);
    Timer(std::function<void()> callback, int intervalMs);   // starts at once
    ~Timer() override;

    void timerCallback() override;

private:
    std::function<void()> callback;
};

} // namespace brisel
