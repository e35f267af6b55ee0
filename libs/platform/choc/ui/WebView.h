#pragma once
// A native web view that shows pages served by the host under a private URL scheme, lets the page call
// named native functions that answer its promises, and runs scripts in the page. Used on the message
// thread only. Whether a native view can be made depends on the platform implementation linked in:
// when it cannot, loadedOK() answers false, the ready callback never runs and scripts reach nobody.

#include "../value/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace choc::ui {

class WebView {
public:
    struct Resource {
        std::vector<std::uint8_t> data;
        std::string mimeType;
    };
    // The largest resource the view serves; a larger one answers an error status. Providers check a
    // file's size against it before reading.
    static constexpr std::size_t maxResourceBytes = 256u * 1024 * 1024 - 4096;

    struct Options {
        bool enableDebugMode = false;            // web inspector
        bool acceptsFirstMouseClick = false;     // first click into an inactive window is input too
        std::string customUserAgent;
        std::function<void(WebView&)> webviewIsReady;   // once, after a successful creation
        // Serves every request of the custom scheme: the path is percent-decoded, without query or fragment.
        std::function<std::optional<Resource>(const std::string& path)> fetchResource;
        std::string customSchemeURI;             // e.g. "brisel-plugin://host"; the first load is its "/"
        bool transparentBackground = false;
        // A CSS colour that the view shows wherever the page has drawn nothing, before its first paint
        // too; empty: the platform's own. A transparent background wins.
        std::string backgroundColour;
        std::function<bool()> enableClipboardKeyShortcuts;   // asked at every key press
        bool offerSpaceKeyToView = false;
        bool offerBackspaceKeyToView = false;
        std::string webviewDataFolder;           // where the view keeps its own website data

        // Where the native view lives in a process of its own (Linux): the view's handle is that process's
        // X window, known only some time after construction.
        std::string helperExecutable;            // empty: "brisel-webview-helper" beside the binary holding this code
        std::function<void(WebView&)> viewHandleAvailable;   // once, when getViewHandle() starts answering
        // Once, when the native part has ended without being asked to (a crash, a kill): from then on the
        // view behaves as one whose creation failed. Not called when the view is destroyed by its owner.
        std::function<void(WebView&, const std::string& reason)> nativeViewGone;
        // Told of a fault of the native part that the view got over by itself, for the owner's log: a
        // helper started ahead that did not answer, and was replaced.
        std::function<void(const std::string& warning)> nativePartWarning;
    };

    using ReplyFn = std::function<void(value::Value result, std::string error)>;
    using CallbackFn = std::function<void(const value::ValueView& args, ReplyFn reply)>;

    explicit WebView(Options options);
    ~WebView();

    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // While the returned keeper lives, the platform keeps a view's native part started ahead for the next
    // view made with these options (their settings, not their callbacks), which makes that view show its
    // page sooner; with the last keeper it ends. It starts only once the process has made a view, and
    // only where the native part can be shown (Linux: with an X display). Nothing where the platform has
    // nothing to start ahead (then the keeper is null).
    static std::shared_ptr<void> keepSpareHelper(const Options& options);

    bool loadedOK() const;
    void* getViewHandle() const;   // the platform's view handle; null without a native view

    bool evaluateJavascript(const std::string& script);
    // Defines window.<name> in the page; its calls arrive at the callback with their positional arguments.
    bool bind(const std::string& functionName, CallbackFn callback);
    bool reload();
    bool canGoBack() const;
    bool canGoForward() const;
    // Whether the user can see the view (its window may be hidden while the view lives on). A view not
    // shown leaves its page asleep: the page's document is "hidden" and nothing of it is drawn until it is
    // shown again; scripts still run. A new view counts as shown. False without a native view.
    bool setShownOnScreen(bool shown);
    bool clearWebsiteData();   // starts removing every kind of website data the view keeps; false without a native view

    // Desktop work that the native view's own process does (on Linux its GTK, which owns the view). Each
    // calls `done` once, on the message thread, with whether it was carried out: at once with false
    // without a native view, never when the view or its native part goes first.
    using DoneFn = std::function<void(bool)>;
    // Starts a drag out of the view, as if the pressed mouse button had begun it there. The image is an
    // image file's bytes: empty gives a generic icon, bytes that are no image a drag without a picture.
    void startTextDrag(const std::string& text, std::vector<std::uint8_t> image, DoneFn done);
    void startFileDrag(const std::string& absolutePath, std::vector<std::uint8_t> image, DoneFn done);
    // Puts the file on the desktop's clipboard, as file managers copy files.
    void copyFileToClipboard(const std::string& absolutePath, DoneFn done);

private:
    struct Pimpl;
    std::unique_ptr<Pimpl> pimpl;
    friend struct WebViewAccess;   // for implementations that need to reach their own state
};

} // namespace choc::ui
