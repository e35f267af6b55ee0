// JUCE's component that embeds another program's X window (the editor shows the web view helper's window
// in one). When the embedded window changes its size by itself, the component queues a call that sizes
// it back to the component's bounds. A host can delete the component before the queue gets there (it
// closes the editor), and then the queued call does nothing. (Runs in the window tests' process, on its
// desktop.)

#include <MessageLoop.h>

#include <juce_gui_extra/juce_gui_extra.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <X11/Xlib.h>   // last: its macros clash with JUCE's names

namespace juce {
// How JUCE's X event loop hands an event to the embedding components; true when one of them took it.
bool juce_handleXEmbedEvent(ComponentPeer*, void*);
} // namespace juce

namespace {

using namespace std::chrono_literals;

// A window of another program, on a connection of its own.
class ForeignWindow {
public:
    ForeignWindow() : display(XOpenDisplay(nullptr)) {
        if (display == nullptr)
            throw std::runtime_error("no X display");
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 80, 60, 0, 0, 0);
        XSync(display, False);
    }
    ~ForeignWindow() {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    juce::Rectangle<int> size() {
        XWindowAttributes attributes {};
        XGetWindowAttributes(display, window, &attributes);
        return { attributes.width, attributes.height };
    }
    void resize(int width, int height) {
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XSync(display, False);
    }
    // The event the X server sends the embedder when this window's size has changed.
    XEvent configureNotify() const {
        XEvent event {};
        event.xconfigure.type = ConfigureNotify;
        event.xconfigure.display = display;
        event.xconfigure.event = window;
        event.xconfigure.window = window;
        return event;
    }

    Display* display;
    Window window = 0;
};

// A desktop window that embeds the foreign window in a child component filling it.
struct Embedder {
    juce::Component window;
    std::unique_ptr<juce::XEmbedComponent> embedded;

    explicit Embedder(ForeignWindow& foreign)
        : embedded(std::make_unique<juce::XEmbedComponent>(foreign.window, false, false)) {
        window.setSize(300, 200);
        window.addAndMakeVisible(*embedded);
        embedded->setBounds(window.getLocalBounds());
        window.addToDesktop(0);
        window.setVisible(true);
    }
    // The embedded window goes back to the root first: the desktop window's end would destroy it with it.
    ~Embedder() {
        embedded.reset();
        window.removeFromDesktop();
    }
};

// Takes back, as a busy host does at once, the memory that was just freed, and fills it with a pattern that
// no pointer has: code that still reads a deleted object then crashes instead of finding it intact.
class FreedMemoryReused {
public:
    FreedMemoryReused() {
        constexpr std::size_t largest = 4096, step = 16;
        constexpr int perSize = 16;
        blocks.reserve(largest / step * perSize);
        for (std::size_t size = 24; size <= largest; size += step)
            for (int i = 0; i < perSize; ++i) {
                void* block = std::malloc(size);
                std::memset(block, 0xa5, size);
                blocks.push_back(block);
            }
    }
    ~FreedMemoryReused() {
        for (void* block : blocks)
            std::free(block);
    }

private:
    std::vector<void*> blocks;
};

TEST(XEmbed, AnEmbeddedWindowThatResizesItselfIsSizedBackToItsComponent) {
    ForeignWindow foreign;
    Embedder embedder(foreign);
    const juce::Rectangle<int> bounds { 300, 200 };
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return foreign.size() == bounds; }, 10s)) << "the window was never embedded";

    foreign.resize(80, 60);
    EXPECT_TRUE(brisel::test::pumpUntil([&] { return foreign.size() == bounds; }, 10s)) << foreign.size().toString();
}

TEST(XEmbed, AResizeQueuedJustBeforeItsComponentIsDeletedDoesNothing) {
    ForeignWindow foreign;
    Embedder embedder(foreign);
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return foreign.size() == juce::Rectangle<int>(300, 200); }, 10s));

    auto event = foreign.configureNotify();
    ASSERT_TRUE(juce::juce_handleXEmbedEvent(nullptr, &event));
    embedder.embedded.reset();   // the host closes the editor before the message queue runs
    const FreedMemoryReused reused;
    brisel::test::pumpFor(300ms);   // runs the queued call
    EXPECT_EQ(foreign.size(), juce::Rectangle<int>(300, 200));
}

} // namespace
