#include "SpareHelper.h"

#include "../value/Json.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace choc::ui::helper {

namespace {

// The next spare leaves the view that took the last one (or started its own) its start to itself.
constexpr int nextSpareDelayMs = 3000;

// The helper shows its view on X11 only: without a display a spare could not even start GTK.
bool hasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

class SparePool : private juce::Timer {
public:
    int keepers = 0;
    std::string executable;
    value::Value settings;

    void startIn(int milliseconds) { startTimer(milliseconds); }

    void startNow() {
        stopTimer();
        if (spare && spare->isOpen() && madeFor == describe(executable, settings))
            return;
        spare.reset();
        if (!hasDisplay())
            return;
        auto connection = HelperConnection::startHeld(executable);
        if (!connection)
            return;
        Frame init;
        init.kind = FrameKind::init;
        init.header = settings;
        init.header.setMember(key::spare, true);
        if (!connection->send(std::move(init)))
            return;
        spare = std::move(connection);
        madeFor = describe(executable, settings);
    }

    // Whether or not there is a spare to take, the next one waits: a view that starts its own helper
    // is not to share the machine with a spare's start.
    std::shared_ptr<HelperConnection> take(const std::string& wantedExecutable, const value::Value& wantedSettings) {
        startIn(nextSpareDelayMs);
        if (!spare)
            return nullptr;
        auto taken = std::move(spare);
        if (madeFor != describe(wantedExecutable, wantedSettings) || !taken->isOpen())
            return nullptr;   // it ends here
        return taken;
    }

    bool hasSpare() const { return spare != nullptr; }

private:
    static std::string describe(const std::string& executable, const value::Value& settings) {
        return executable + "\n" + json::toString(settings);
    }

    void timerCallback() override { startNow(); }

    std::shared_ptr<HelperConnection> spare;
    std::string madeFor;
};

// Made with the first keeper and gone with the last, so that nothing of it outlives the plug-in's
// instances (nor the message loop, nor this binary).
std::unique_ptr<SparePool>& pool() {
    static std::unique_ptr<SparePool> instance;
    return instance;
}

struct Keeper {
    ~Keeper() {
        auto& spares = pool();
        if (spares && --spares->keepers == 0)
            spares.reset();
    }
};

} // namespace

std::shared_ptr<void> keepSpareHelper(const std::string& executable, const value::Value& settings) {
    auto& spares = pool();
    if (!spares)
        spares = std::make_unique<SparePool>();
    ++spares->keepers;
    spares->executable = executable;
    spares->settings = settings;
    return std::make_shared<Keeper>();
}

std::shared_ptr<HelperConnection> takeSpareHelper(const std::string& executable, const value::Value& settings) {
    auto& spares = pool();
    return spares ? spares->take(executable, settings) : nullptr;
}

void viewWentAway() {
    if (auto& spares = pool(); spares && !spares->hasSpare())
        spares->startNow();
}

} // namespace choc::ui::helper
