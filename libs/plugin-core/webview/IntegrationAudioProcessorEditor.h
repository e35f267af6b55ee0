#pragma once
// The plug-in's editor window: it shows the processor's web view, which it only borrows. Closing it tells
// the page and, unless configured otherwise, destroys the web view, while the graph plays on as it is;
// its size is kept in the processor so that a reopened editor gets the last size.

#include "../core/EventBus.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>

namespace brisel {

class IntegrationAudioProcessor;

class IntegrationAudioProcessorEditor : public juce::AudioProcessorEditor {
public:
    struct SizeLimits {
        int minWidth, minHeight, maxWidth, maxHeight;
    };

    struct Configuration {
        std::weak_ptr<EventBus> eventBus;
        bool resizable = false;
        bool fillParent = false;
        std::optional<SizeLimits> sizeLimits;
        bool keepWebViewOnClose = false;
    };

    IntegrationAudioProcessorEditor(IntegrationAudioProcessor& processor, const Configuration& configuration);
    ~IntegrationAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void parentSizeChanged() override;

    void nudgeWebView();
    // Whether the user can see the editor: its component is showing and its window is viewable, which on
    // X11 also needs every window that holds it mapped (a host that hides its own window leaves the
    // editor's component as it was).
    bool isShownOnScreen() const;
    IntegrationAudioProcessor& integrationAudioProcessor() const;

private:
    void _attachWebView(void* nativeView);
    void _detachWebView();

    std::function<void()> disconnectReady;
    std::function<void()> disconnectDestroyed;
    std::function<void()> disconnectHandle;
    std::weak_ptr<EventBus> eventBus;
    bool fillParent;
    bool keepWebViewOnClose;
    // The native view is an X11 window of the web view's helper process, embedded by its window id.
    std::unique_ptr<juce::XEmbedComponent> viewComponent;
};

// An edition's editor factory: every call (each time the host opens the editor) makes a new editor, then
// runs `afterEachEditor` when one is given. It owns the editor until it returns it: an editor whose
// follow-up throws is deleted, as if it had been closed, and the exception goes on to the caller.
std::function<juce::AudioProcessorEditor*(IntegrationAudioProcessor&)>
makeEditorFactory(IntegrationAudioProcessorEditor::Configuration configuration, std::function<void()> afterEachEditor = {});

} // namespace brisel
