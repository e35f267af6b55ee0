#pragma once
// Owns the plug-in's native web view: builds its options, creates and destroys it, runs scripts in the
// page, and tells subscribers when a view has just been created and when it is about to go. The ready
// signal fires inside create(), before the new view is stored: while ready subscribers run, alive() is
// false and scripts through the wrapper reach nobody, so subscribers work on the view they are given.
// A native view that ends on its own (its process died) is destroyed when that is reported, with the
// destroyed signal, so the next create() makes a new one. While it exists, and once a view has been
// created in this process, the platform keeps a native view started ahead for the plug-in's next view in
// this process. Message thread only.

#include "SafeWebViewCallback.h"
#include "Signal.h"

#include <choc/ui/WebView.h>

#include <memory>
#include <string>
#include <string_view>

namespace brisel {

class WebView {
public:
    struct Configuration {
        std::wstring windowsWebViewDirectory;   // the view's own data folder
        std::string_view userAgentName;
        std::string_view userAgentVersion;
    };

    // The page's origin: the private scheme and a fixed local host name.
    static constexpr std::string_view scheme = "brisel-plugin";
    static constexpr std::string_view hostName = "pellix.brisel.local";
    // The bundled page's own background (its body's), which the view shows until the page first paints.
    static constexpr std::string_view pageBackgroundColour = "#121214";

    explicit WebView(Configuration&& configuration);

    void create();
    bool alive() const;
    bool ready() const;
    void destroy();
    // Lets the view go without telling subscribers: for an owner that is being destroyed.
    void release();

    SafeWebViewCallback makeSafeWebViewCallback(std::function<void(choc::value::Value, std::string)>&& reply);
    void evaluateJavascript(std::string_view script);
    void reload();
    // Whether the user can see the view; kept for a view created later too (see choc::ui::WebView).
    void setShownOnScreen(bool shown);
    void* getViewHandle() const;
    void enableMacOSClipboardShortcuts(bool enabled);

    std::function<void()> listenToWebViewReady(std::function<void(choc::ui::WebView&)>&& callback);
    std::function<void()> listenToWebViewDestroyed(std::function<void()>&& callback);
    // The native view's handle can arrive after create() (Linux: the helper process's window id).
    std::function<void()> listenToViewHandleAvailable(std::function<void(void*)>&& callback);

    std::string userAgent() const;

private:
    choc::ui::WebView::Options _makeOpts();
    void _webviewReady(choc::ui::WebView& view);

    Signal<void(choc::ui::WebView&)> readySignal;
    Signal<void()> destroyedSignal;
    Signal<void(void*)> viewHandleSignal;
    std::shared_ptr<choc::ui::WebView> webview;
    std::shared_ptr<choc::ui::WebView> goneView;   // reported gone, waiting to be freed outside its callback
    bool clipboardShortcutsEnabled = false;
    bool shownOnScreen = true;
    std::wstring windowsWebViewDirectory;
    std::string userAgentName;
    std::string userAgentVersion;
    std::shared_ptr<bool> lifetime = std::make_shared<bool>(true);   // for work posted by the view
    std::shared_ptr<void> spareHelper;   // a native part started ahead for this plug-in's next view
};

} // namespace brisel
