// A JUCE window on Linux draws through a vertical-blank timer. A window with nothing to draw lets that
// timer rest, so an open editor showing a still page wakes nobody; a repaint request, or a vertical-blank
// listener, starts it again. (JUCE's windows need a window manager: the display has one.)

#include "TestDesktop.h"

#include <MessageLoop.h>
#include <ThreadSleeps.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

class CountingWindow : public juce::Component {
public:
    CountingWindow() {
        setSize(240, 160);
        addToDesktop(0);
        setVisible(true);
    }
    ~CountingWindow() override { removeFromDesktop(); }

    void paint(juce::Graphics& g) override {
        ++paints;
        g.fillAll(juce::Colour::fromRGB(static_cast<juce::uint8>(paints * 40), 80, 120));
    }

    int paints = 0;
};

// How often JUCE's timer thread has woken so far (it sleeps between the timers it runs).
long timerThreadWakeUps() {
    return brisel::test::threadSleeps("JUCE Timer");
}

// Drawn once, then left alone long enough for the window to let go of its image (three seconds).
void drawnAndLeftAlone(CountingWindow& window) {
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return window.paints > 0; }, 10s)) << "the window was never drawn";
    brisel::test::pumpFor(4s);
}

TEST(LinuxWindow, AStillWindowLetsTheTimerRestAndARepaintDrawsItAgain) {
    CountingWindow window;
    drawnAndLeftAlone(window);

    // A running vertical-blank timer wakes the timer thread at the display's rate (100 Hz without one),
    // a resting one only for the thread's own tenth-of-a-second round and the window manager's check.
    const long before = timerThreadWakeUps();
    brisel::test::pumpFor(1s);
    EXPECT_LT(timerThreadWakeUps() - before, 40);

    const int paintsBefore = window.paints;
    window.repaint();
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return window.paints > paintsBefore; }, 5s)) << "the repaint was never drawn";
}

TEST(LinuxWindow, AVBlankListenerAttachedToAStillWindowIsCalled) {
    CountingWindow window;
    drawnAndLeftAlone(window);

    int calls = 0;
    const juce::VBlankAttachment attachment(&window, [&] { ++calls; });
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return calls >= 3; }, 5s)) << calls << " calls";
}

} // namespace

// The display outlives JUCE, which keeps its connection to the server until it shuts down.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<brisel::test::TestDesktop> desktop;
    try {
        desktop = std::make_unique<brisel::test::TestDesktop>();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no display for the window tests: %s\n", e.what());
        return 1;
    }
    setenv("DISPLAY", desktop->name().c_str(), 1);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
