#pragma once
// Collects the updater's state reports as the core receives them, and waits for the one a test expects.

#include <plugin-core/updater/EventHandler.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace updater::testing {

// Whether some line holds the text.
inline bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

class Reports {
public:
    std::shared_ptr<EventHandler> handler() {
        auto made = std::make_shared<EventHandler>();
        made->eventCallback = [this](std::string name, std::string json) {
            std::lock_guard lock(mutex);
            events.push_back(name + " " + json);
            changed.notify_all();
        };
        return made;
    }

    // Waits until the newest report holds the text; false after the time-out.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return !events.empty() && events.back().find(text) != std::string::npos; });
    }

    // The same, for a report that comes after the first `count` ones.
    bool wait_for_after(size_t count, const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return events.size() > count && events.back().find(text) != std::string::npos;
        });
    }

    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::string last() {
        std::lock_guard lock(mutex);
        return events.empty() ? std::string() : events.back();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

} // namespace updater::testing
