// The helper's extension in WebKit's web process: runs the scripts that the plug-in writes to the page's
// own socket in the page's main frame, in the order they were written, while the page is of the private
// origin (the socket's other end is the plug-in's, which does not know what the page shows).

#include "../PageScriptMessages.h"
#include "../PluginLink.h"

#include <choc/ui/PrivateOrigin.h>

#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

namespace choc::ui::helper {

namespace {

std::optional<PrivateOrigin> privateOrigin;

// One per page: its socket from the helper and what reads it.
class PageScripts {
public:
    explicit PageScripts(WebKitWebPage* page) : page(page) {
        g_signal_connect(page, "user-message-received", G_CALLBACK(&PageScripts::onMessage), this);
        g_object_weak_ref(G_OBJECT(page), &PageScripts::onPageGone, this);
        windowCleared = g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                                         G_CALLBACK(&PageScripts::onWindowCleared), this);
        auto* ready = webkit_user_message_new(pagescripts::readyMessage, nullptr);
        webkit_web_page_send_message_to_view(page, ready, nullptr, nullptr, nullptr);
    }

    ~PageScripts() {
        g_signal_handler_disconnect(webkit_script_world_get_default(), windowCleared);
        closeSocket();
        dropContext();
    }

private:
    static gboolean onMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer self) {
        if (g_strcmp0(webkit_user_message_get_name(message), pagescripts::socketMessage) != 0)
            return FALSE;
        auto* descriptors = webkit_user_message_get_fd_list(message);
        if (descriptors == nullptr || g_unix_fd_list_get_length(descriptors) != 1)
            return TRUE;
        const int socket = g_unix_fd_list_get(descriptors, 0, nullptr);   // a duplicate of our own
        if (socket >= 0)
            static_cast<PageScripts*>(self)->listen(socket);
        return TRUE;
    }

    static void onPageGone(gpointer self, GObject*) {
        delete static_cast<PageScripts*>(self);
    }

    // A new global object in the page's main frame (a load or a reload) comes with a new script context.
    static void onWindowCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer self) {
        auto& scripts = *static_cast<PageScripts*>(self);
        if (page == scripts.page && webkit_frame_is_main_frame(frame))
            scripts.dropContext();
    }

    void listen(int newSocket) {
        closeSocket();   // a later socket replaces the one before: the plug-in has let go of it
        socket = newSocket;
        // A socket whose plug-in end has gone stops being watched, and is closed with the next one or the page.
        link = std::make_unique<PluginLink>(socket, [this](Frame&& frame) { run(frame); }, nullptr);
    }

    void run(const Frame& frame) {
        if (frame.kind != FrameKind::evaluate)
            return;
        auto* mainFrame = webkit_web_page_get_main_frame(page);
        const char* uri = mainFrame ? webkit_frame_get_uri(mainFrame) : nullptr;
        if (uri == nullptr || !privateOrigin || !privateOrigin->contains(uri))
            return;
        JSCContext* js = scriptContext(mainFrame);
        const auto* script = reinterpret_cast<const char*>(frame.body.data());
        const auto size = static_cast<gssize>(frame.body.size());
        // A script that is not valid UTF-8 runs with its invalid bytes as U+FFFD, as through the helper.
        gchar* valid = g_utf8_validate(script, size, nullptr) ? nullptr : g_utf8_make_valid(script, size);
        if (JSCValue* result = valid ? jsc_context_evaluate(js, valid, -1) : jsc_context_evaluate(js, script, size))
            g_object_unref(result);
        g_free(valid);
        // Whatever the script threw stays with the page, as with WebKit's own evaluation.
        jsc_context_clear_exception(js);
    }

    // The frame's script context, held from one script to the next until the frame's global object is
    // replaced: WebKit wraps a context that nobody holds anew on every call, and even finding the held
    // one cost about as much as a short script.
    JSCContext* scriptContext(WebKitFrame* mainFrame) {
        if (context == nullptr)
            context = webkit_frame_get_js_context(mainFrame);
        return context;
    }

    void dropContext() {
        if (context)
            g_object_unref(context);
        context = nullptr;
    }

    void closeSocket() {
        link.reset();
        if (socket >= 0)
            ::close(socket);
        socket = -1;
    }

    WebKitWebPage* page;
    JSCContext* context = nullptr;
    gulong windowCleared = 0;
    int socket = -1;
    std::unique_ptr<PluginLink> link;
};

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    new PageScripts(page);   // lives as long as the page
}

} // namespace

} // namespace choc::ui::helper

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension, const GVariant* data) {
    using namespace choc::ui;
    if (data == nullptr || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
        return;
    helper::privateOrigin = PrivateOrigin::parse(g_variant_get_string(const_cast<GVariant*>(data), nullptr));
    if (!helper::privateOrigin) {
        std::fputs("brisel-webview-helper: the page extension got no valid private origin\n", stderr);
        return;
    }
    g_signal_connect(extension, "page-created", G_CALLBACK(&helper::onPageCreated), nullptr);
}
