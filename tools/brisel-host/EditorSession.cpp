#include "EditorSession.h"

#include "PluginBundle.h"
#include "Screenshot.h"

#include <chrono>

namespace brisel::host {

namespace {

// The title bar comes from the window manager, so the client area is exactly the editor.
class EditorWindow : public juce::DocumentWindow {
public:
    explicit EditorWindow(juce::AudioProcessorEditor* editor)
        : DocumentWindow(editor->getAudioProcessor()->getName(), juce::Colours::black, 0) {
        setUsingNativeTitleBar(true);
        setContentOwned(editor, true);
        setTopLeftPosition(40, 40);
        setVisible(true);
    }

    void closeButtonPressed() override {}
};

void pumpMessagesFor(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
}

} // namespace

EditorReport showEditor(juce::AudioPluginInstance& instance, const EditorOptions& options) {
    EditorReport report;
    for (int opening = 0; opening < options.openings; ++opening) {
        auto* editor = instance.createEditorIfNeeded();
        if (editor == nullptr)
            throw HostError("the plug-in has no editor");
        report.width = editor->getWidth();
        report.height = editor->getHeight();

        auto window = std::make_unique<EditorWindow>(editor);
        pumpMessagesFor(options.seconds);
        if (opening == 0 && options.screenshot)
            saveScreenshot(window->getScreenBounds(), *options.screenshot);
        window.reset();   // deletes the editor: the plug-in learns it closed
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }
    return report;
}

} // namespace brisel::host
