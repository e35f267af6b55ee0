#pragma once
// Whether the user can see the processor's editor, as the pump asks on every tick. Asking the X server is
// a round trip, so the answer is taken again only every few ticks, and at once for an editor not seen
// before. The web view learns of every look's answer, so that a hidden editor's page sleeps (an editor not
// in a window yet leaves it awake). Message thread only.

namespace juce {
class AudioProcessorEditor;
}

namespace brisel {

class WebView;

class EditorVisibility {
public:
    // One look every this many calls: 64 ms at the pump's 16 ms.
    static constexpr int callsPerLook = 4;

    // True while an editor is open but not shown; false without one (the view is left as it was).
    bool editorHidden(const juce::AudioProcessorEditor* activeEditor, WebView& view);

private:
    const juce::AudioProcessorEditor* lastEditor = nullptr;   // compared only, never used
    bool hidden = false;
    int callsUntilLook = 0;
};

} // namespace brisel
