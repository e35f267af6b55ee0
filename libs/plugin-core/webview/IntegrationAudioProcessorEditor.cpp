// The X11 declarations of JUCE's window system, for asking whether the editor's window is viewable.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "IntegrationAudioProcessorEditor.h"
#include "IgnoredX11Errors.h"

#include "../core/IntegrationAudioProcessor.h"
#include "../core/JavascriptCall.h"

namespace brisel {

IntegrationAudioProcessorEditor::IntegrationAudioProcessorEditor(IntegrationAudioProcessor& processor,
                                                                 const Configuration& configuration)
    : juce::AudioProcessorEditor(processor),
      eventBus(configuration.eventBus),
      fillParent(configuration.fillParent),
      keepWebViewOnClose(configuration.keepWebViewOnClose) {
    disconnectReady = processor.listenToWebViewReady([this](choc::ui::WebView& view) { _attachWebView(view.getViewHandle()); });
    disconnectDestroyed = processor.listenToWebViewDestroyed([this] { _detachWebView(); });
    disconnectHandle = processor.listenToWebViewHandleAvailable([this](void* handle) { _attachWebView(handle); });

    if (processor.webViewIsReady())
        _attachWebView(processor.getWebViewHandle());
    else
        processor.createWebViewIfNeeded();
    // Every opened editor starts a new runtime; the page, alive now, rebuilds its graph in it.
    processor.rebuildElemRuntime();

    if (!configuration.resizable)
        setSize(processor.editorBounds.getWidth(), processor.editorBounds.getHeight());
    setResizable(configuration.resizable, false);
    if (const auto& limits = configuration.sizeLimits)
        setResizeLimits(limits->minWidth, limits->minHeight, limits->maxWidth, limits->maxHeight);
}

IntegrationAudioProcessorEditor::~IntegrationAudioProcessorEditor() {
    auto& processor = integrationAudioProcessor();
    // The graph plays on untouched: closing an editor never changes what the project plays. (Resetting
    // its nodes here would empty the clip nodes' sequences, which only the page that goes now sends.)
    processor.evaluateJavascriptInWebview(makeJavascriptCall("__editorDestroyed__", ""));
    if (!keepWebViewOnClose)
        processor.destroyWebView();
    viewComponent.reset();
    disconnectHandle();
    disconnectDestroyed();
    disconnectReady();
}

IntegrationAudioProcessor& IntegrationAudioProcessorEditor::integrationAudioProcessor() const {
    return static_cast<IntegrationAudioProcessor&>(processor);
}

void IntegrationAudioProcessorEditor::paint(juce::Graphics& g) {
    g.fillAll(juce::Colour::fromRGB(18, 18, 20));
}

void IntegrationAudioProcessorEditor::resized() {
    const auto bounds = getLocalBounds();
    integrationAudioProcessor().editorBounds = bounds;
    if (viewComponent)
        viewComponent->setBounds(bounds);
}

void IntegrationAudioProcessorEditor::parentSizeChanged() {
    if (!fillParent)
        return;
    if (auto* parent = getParentComponent())
        setSize(parent->getWidth(), parent->getHeight());
}

void IntegrationAudioProcessorEditor::nudgeWebView() {
    if (!viewComponent)
        return;
    const auto bounds = getLocalBounds();
    viewComponent->setBounds(bounds.reduced(1));
    viewComponent->setBounds(bounds);
}

bool IntegrationAudioProcessorEditor::isShownOnScreen() const {
    if (!isShowing())
        return false;
    auto* peer = getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return false;
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()));
    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xGetWindowAttributes(display, window, &attributes) != 0
        && attributes.map_state == IsViewable;
}

void IntegrationAudioProcessorEditor::_attachWebView(void* nativeView) {
    _detachWebView();
    if (nativeView == nullptr)
        return;
    viewComponent = std::make_unique<juce::XEmbedComponent>(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(nativeView)),
                                                            true, false);
    addAndMakeVisible(*viewComponent, -1);
    viewComponent->setBounds(getLocalBounds());
}

void IntegrationAudioProcessorEditor::_detachWebView() {
    if (!viewComponent)
        return;
    // The embedded window may already be gone with its process: letting go of it then sends requests
    // that fail with BadWindow.
    const IgnoredX11Errors ignored;
    viewComponent->setVisible(false);
    removeChildComponent(viewComponent.get());
    viewComponent.reset();
}

std::function<juce::AudioProcessorEditor*(IntegrationAudioProcessor&)>
makeEditorFactory(IntegrationAudioProcessorEditor::Configuration configuration, std::function<void()> afterEachEditor) {
    return [configuration, afterEachEditor](IntegrationAudioProcessor& processor) -> juce::AudioProcessorEditor* {
        auto editor = std::make_unique<IntegrationAudioProcessorEditor>(processor, configuration);
        if (afterEachEditor)
            afterEachEditor();
        return editor.release();
    };
}

} // namespace brisel
