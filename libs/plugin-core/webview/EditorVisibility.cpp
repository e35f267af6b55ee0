#include "EditorVisibility.h"

#include "IntegrationAudioProcessorEditor.h"
#include "WebView.h"

namespace brisel {

bool EditorVisibility::editorHidden(const juce::AudioProcessorEditor* activeEditor, WebView& view) {
    const auto* editor = dynamic_cast<const IntegrationAudioProcessorEditor*>(activeEditor);
    if (editor == nullptr) {
        lastEditor = nullptr;
        return hidden = false;
    }
    if (editor == lastEditor && --callsUntilLook > 0)
        return hidden;
    lastEditor = editor;
    callsUntilLook = callsPerLook;
    hidden = !editor->isShownOnScreen();
    // An editor that the host has not put in a window yet leaves the view awake: the host is about to show
    // it, and a view woken only at the next look would draw the opened editor's page that much later.
    view.setShownOnScreen(!hidden || editor->getPeer() == nullptr);   // the native view passes on changes only
    return hidden;
}

} // namespace brisel
