#include "EditorSession.h"

#include "PluginBundle.h"
#include "Screenshot.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>

#include <X11/Xlib.h>

namespace juce {
// JUCE's wait for and dispatch of the next event of the message thread (Linux); true once one ran.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace brisel::host {

namespace {

// The title bar comes from the window manager, so the client area is exactly the editor.
class EditorWindow : public juce::DocumentWindow {
public:
    explicit EditorWindow(juce::AudioProcessorEditor* editor)
        : DocumentWindow(editor->getAudioProcessor()->getName(), juce::Colours::black, 0, false) {
        setUsingNativeTitleBar(true);
        setContentOwned(editor, true);
        setTopLeftPosition(40, 40);
        // Onto the desktop only at its final size and place. A window made at a provisional size and
        // resized before it is mapped can be framed by the window manager (openbox) at the provisional
        // size; that size then arrives as a resize of the window, which a resizable editor takes as the
        // host's resize request and answers with its minimum size.
        addToDesktop();
        setVisible(true);
    }

    void closeButtonPressed() override {}
};

// Xlib's default handler ends the process on any error. A window that another process owned (the page's
// helper) can vanish between two requests, so errors are reported and the host goes on, as hosts do.
int reportXError(Display* display, XErrorEvent* event) {
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::cerr << "brisel-host: X error ignored: " << text << " (request " << static_cast<int>(event->request_code) << ")" << std::endl;
    return 0;
}

class ScopedXErrorHandler {
public:
    ScopedXErrorHandler() : previous(XSetErrorHandler(reportXError)) {}
    ~ScopedXErrorHandler() { XSetErrorHandler(previous); }

private:
    XErrorHandler previous;
};

using Clock = std::chrono::steady_clock;

// Wakes the message loop once the time is up: until then the loop sleeps between events.
class Deadline : private juce::Timer {
public:
    explicit Deadline(Clock::time_point end) : end(end) { startTimer(remainingMilliseconds()); }
    bool passed() const { return Clock::now() >= end; }

private:
    int remainingMilliseconds() const {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        return static_cast<int>(std::max<long long>(1, left));
    }
    void timerCallback() override {
        if (passed())
            stopTimer();
        else
            startTimer(remainingMilliseconds());
    }

    Clock::time_point end;
};

// Runs the message loop as a host's run loop does: waiting in poll for the next event. (JUCE's
// runDispatchLoopUntil polls every millisecond instead, which would count as the open editor's load.)
void pumpMessagesFor(double seconds) {
    const Deadline deadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    while (!deadline.passed())
        juce::dispatchNextMessageOnSystemQueue(false);
}

// Hides the window as a host hides its own editor window instead of closing it: the X window is unmapped
// behind the framework's back, so the editor's components still count as visible.
void unmapWindow(juce::Component& window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        throw HostError("cannot reach the X display to hide the editor window");
    XUnmapWindow(display, static_cast<Window>(reinterpret_cast<std::uintptr_t>(window.getWindowHandle())));
    XCloseDisplay(display);   // sends the request
}

} // namespace

EditorReport showEditors(const std::vector<juce::AudioPluginInstance*>& instances, const EditorOptions& options) {
    const ScopedXErrorHandler errors;
    EditorReport report;
    if (options.beforeSeconds > 0)
        pumpMessagesFor(options.beforeSeconds);
    for (int opening = 0; opening < options.openings; ++opening) {
        const auto creation = Clock::now();
        report.openedMs.push_back(std::chrono::duration<double, std::milli>(creation.time_since_epoch()).count());
        std::vector<std::unique_ptr<EditorWindow>> windows;
        for (auto* instance : instances) {
            auto* editor = instance->createEditorIfNeeded();
            if (editor == nullptr)
                throw HostError("the plug-in has no editor");
            windows.push_back(std::make_unique<EditorWindow>(editor));
        }
        if (options.hideAfter && *options.hideAfter < options.seconds) {
            pumpMessagesFor(*options.hideAfter);
            for (const auto& window : windows)
                unmapWindow(*window);
            pumpMessagesFor(options.seconds - *options.hideAfter);
        } else {
            pumpMessagesFor(options.seconds);
        }
        if (opening == 0) {
            report.width = windows.front()->getContentComponent()->getWidth();
            report.height = windows.front()->getContentComponent()->getHeight();
        }
        if (opening == options.openings - 1 && options.screenshot)
            saveScreenshot(windows.front()->getScreenBounds(), *options.screenshot);
        windows.clear();   // deletes the editors: the plug-ins learn they closed
        if (options.closed)
            options.closed();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    if (options.afterSeconds > 0)
        pumpMessagesFor(options.afterSeconds);
    return report;
}

} // namespace brisel::host
