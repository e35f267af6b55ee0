#pragma once
// Shows a loaded plug-in's editor in a desktop window, as a host with a user interface does: the editor is
// made and shown on the message thread and the message loop runs while it is open, since the plug-in's
// page, its helper process and the host's run loop all answer there. Needs an X display with a window
// manager (JUCE's windows fail with a BadAtom error without one).

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <vector>

namespace brisel::host {

struct EditorOptions {
    double seconds = 3.0;                   // how long each opening lasts
    double beforeSeconds = 0.0;             // how long the message loop runs before the first opening
    int openings = 1;                       // the editor is opened this many times in turn
    std::optional<double> hideAfter;        // seconds into each opening after which the window is hidden
    std::optional<juce::File> screenshot;   // the window as drawn just before the last opening ends
    double afterSeconds = 0.0;              // how long the message loop runs on after the last opening
    std::function<void()> closed;           // called right after each opening's editor was deleted
};

// The editor's size at the end of its first opening: what the window showed after the window manager
// placed it, not only what the plug-in asked for (the first instance's, with several).
struct EditorReport {
    int width = 0;
    int height = 0;
    std::vector<double> openedMs;   // when each opening's editors were made: the monotonic clock's milliseconds
};

// Each opening opens the editor of every instance, each in a window of its own, and at its end closes
// them in the order given. Throws HostError when the plug-in has no editor.
EditorReport showEditors(const std::vector<juce::AudioPluginInstance*>& instances, const EditorOptions& options);

} // namespace brisel::host
