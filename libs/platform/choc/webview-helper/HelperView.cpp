#include "HelperView.h"

#include "ExternalBrowser.h"
#include "PageScriptMessages.h"

#include <gio/gunixfdlist.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace choc::ui::helper {

namespace {

constexpr const char* messageHandlerName = "external";
constexpr const char* blankPage = "about:blank";

bool isInertFrameAddress(std::string_view uri) {
    return uri == blankPage || uri == "about:srcdoc";
}

std::string textMember(const value::Value& object, const char* name) {
    return object.hasObjectMember(name) && object[name].isString() ? std::string(object[name].getString()) : std::string();
}

bool boolMember(const value::Value& object, const char* name) {
    return object.hasObjectMember(name) && object[name].isBool() && object[name].getBool();
}

// WebKit drops a script that is not valid UTF-8 without a word (a promise would never settle); the
// invalid bytes become U+FFFD instead.
std::string validText(const Frame& frame) {
    const auto text = frame.bodyText();
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

void releaseBody(gpointer body) {
    delete static_cast<std::vector<std::uint8_t>*>(body);
}

// The folder with the page's extension beside this executable, when it is there.
std::optional<std::string> extensionFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    const auto folder = self.parent_path() / pagescripts::extensionFolder;
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder.string();
}

// The window's own background, which the X server shows before GTK and WebKit draw anything in it.
void paintWindowBackground(GtkWidget* window, const GdkRGBA& colour) {
    gchar* text = gdk_rgba_to_string(&colour);   // a colour GDK has parsed: nothing else reaches the style
    gchar* style = g_strdup_printf("window { background-color: %s; background-image: none; }", text);
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, style, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_free(style);
    g_free(text);
}

} // namespace

HelperView::HelperView(PluginLink& link)
    : link(link), networkProcess([this] {
          std::fprintf(stderr, "brisel-webview-helper: WebKit's network process ended\n");
          endWithStatus(networkProcessEndedStatus);
      }) {}

HelperView::~HelperView() {
    gdk_window_remove_filter(nullptr, &HelperView::onXEvent, this);
    desktop.reset();
    for (auto& [id, request] : pendingRequests)
        g_object_unref(request);
    if (view)
        g_signal_handlers_disconnect_by_data(view, this);   // its teardown must not end a loop that has gone
    if (plug) {
        g_signal_handlers_disconnect_by_data(plug, this);
        gtk_widget_destroy(plug);
    }
    if (content)
        g_object_unref(content);
    if (context)
        g_object_unref(context);
    if (dataManager)
        g_object_unref(dataManager);
}

void HelperView::handle(Frame&& frame) {
    try {
        if (frame.kind == FrameKind::init) {
            if (!view)
                create(frame.header);
            return;
        }
        if (frame.kind == FrameKind::ping) {
            Frame pong;
            pong.kind = FrameKind::pong;
            link.send(std::move(pong));
            return;
        }
        if (!view)
            return;
        switch (frame.kind) {
            case FrameKind::addUserScript: addUserScript(validText(frame)); return;
            case FrameKind::load: {
                const auto uri = textMember(frame.header, key::uri);
                if (origin->contains(uri))
                    webkit_web_view_load_uri(view, uri.c_str());
                return;
            }
            case FrameKind::evaluate: evaluate(validText(frame)); return;
            case FrameKind::pageSocket: handPageItsSocket(std::move(frame.descriptor)); return;
            case FrameKind::reload: webkit_web_view_reload_bypass_cache(view); return;
            case FrameKind::showView: show(frame.header[key::shown].getBool()); return;
            case FrameKind::resourceResponse: answerRequest(std::move(frame)); return;
            case FrameKind::clearWebsiteData:
                webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_ALL, 0,
                                                  nullptr, nullptr, nullptr);
                return;
            case FrameKind::startDrag:
            case FrameKind::copyToClipboard: doDesktopWork(frame); return;
            default: return;
        }
    } catch (const value::Error& e) {
        std::fprintf(stderr, "brisel-webview-helper: dropped a malformed frame: %s\n", e.what());
    }
}

void HelperView::create(const value::Value& settings) {
    origin = PrivateOrigin::parse(textMember(settings, key::scheme) + "://" + textMember(settings, key::host));
    if (!origin) {
        std::fprintf(stderr, "brisel-webview-helper: no valid private origin given\n");
        return;
    }

    const auto dataFolder = textMember(settings, key::dataFolder);
    if (!dataFolder.empty()) {
        const std::string cacheFolder = dataFolder + "/cache";
        dataManager = webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(), "base-cache-directory",
                                                      cacheFolder.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(dataManager);
    } else {
        context = webkit_web_context_new();
    }
    // Once per context, and this context is the view's alone.
    webkit_web_context_register_uri_scheme(context, origin->scheme().c_str(), &HelperView::onSchemeRequest, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                          origin->scheme().c_str());
    if (const auto extensions = extensionFolder()) {
        webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_new_string(origin->text().c_str()));
    }

    content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::external", G_CALLBACK(&HelperView::onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, messageHandlerName);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    auto* preferences = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(preferences, boolMember(settings, key::debug));
    webkit_settings_set_enable_fullscreen(preferences, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(preferences, TRUE);
    if (const auto agent = textMember(settings, key::userAgent); !agent.empty())
        webkit_settings_set_user_agent(preferences, agent.c_str());
    GdkRGBA background;
    const bool transparent = boolMember(settings, key::transparent);
    const bool coloured = !transparent && gdk_rgba_parse(&background, textMember(settings, key::background).c_str());
    if (transparent) {
        const GdkRGBA clear { 0, 0, 0, 0 };
        webkit_web_view_set_background_color(view, &clear);
    } else if (coloured) {
        webkit_web_view_set_background_color(view, &background);
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(&HelperView::onDecidePolicy), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(&HelperView::onPermissionRequest), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&HelperView::onWebProcessTerminated), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&HelperView::onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&HelperView::onLoadFailed), nullptr);
    g_signal_connect(view, "user-message-received", G_CALLBACK(&HelperView::onPageMessage), this);
    g_signal_connect(webkit_web_view_get_back_forward_list(view), "changed", G_CALLBACK(&HelperView::onHistoryChanged), this);

    plug = gtk_plug_new(0);
    // An embedder that lets go of the window (JUCE reparents it to the root when the editor closes)
    // makes GTK ask to close it; it stays, for the next editor to embed.
    g_signal_connect(plug, "delete-event", G_CALLBACK(&gtk_true), nullptr);
    g_signal_connect(plug, "destroy", G_CALLBACK(&HelperView::onPlugDestroyed), this);
    if (coloured)
        paintWindowBackground(plug, background);
    gtk_container_add(GTK_CONTAINER(plug), GTK_WIDGET(view));
    gtk_widget_show_all(plug);
    gdk_window_add_filter(nullptr, &HelperView::onXEvent, this);
    desktop = std::make_unique<DesktopServices>(plug);
    networkProcess.look();   // WebKit may have started it with the view

    Frame ready;
    ready.kind = FrameKind::windowReady;
    ready.header = value::createObject("");
    ready.header.setMember(key::xid, static_cast<std::int64_t>(gtk_plug_get_id(GTK_PLUG(plug))));
    link.send(std::move(ready));

    // A spare view: WebKit starts its web process with the first load, and the page that comes later
    // loads in the same process, since the blank page has no site of its own to keep.
    if (boolMember(settings, key::spare)) {
        startedBlank = true;
        webkit_web_view_load_uri(view, blankPage);
    }
}

void HelperView::show(bool shown) {
    // WebKit takes an unmapped view as one nobody sees: the page's document becomes "hidden", its
    // animation frames stop, and nothing of it is drawn until the view is mapped again. The plug keeps
    // its window, so the embedder still holds it, and shows its background meanwhile.
    if (shown)
        gtk_widget_show(GTK_WIDGET(view));
    else
        gtk_widget_hide(GTK_WIDGET(view));
}

bool HelperView::showsPrivatePage() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && origin->contains(uri);
}

bool HelperView::mayShow(std::string_view uri) const {
    return origin->contains(uri) || isInertFrameAddress(uri);
}

void HelperView::addUserScript(const std::string& script) {
    const std::string pattern = origin->userScriptPattern();
    const gchar* allowList[] = { pattern.c_str(), nullptr };
    auto* userScript = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(content, userScript);
    webkit_user_script_unref(userScript);
}

void HelperView::evaluate(const std::string& script) {
    if (!showsPrivatePage())
        return;
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void HelperView::handPageItsSocket(Descriptor socket) {
    if (!socket)
        return;
    // The message follows everything already evaluated through WebKit, so the page runs what comes over
    // the socket only after those scripts.
    const int end = socket.release();
    GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&end, 1);   // takes it
    auto* message = webkit_user_message_new_with_fd_list(pagescripts::socketMessage, nullptr, descriptors);
    g_object_unref(descriptors);
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
}

void HelperView::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
    auto& helperView = *static_cast<HelperView*>(self);
    const auto id = helperView.nextRequestId++;
    const char* requestOrigin = nullptr;
    if (auto* headers = webkit_uri_scheme_request_get_http_headers(request))
        requestOrigin = soup_message_headers_get_one(headers, "Origin");

    Frame frame;
    frame.kind = FrameKind::resourceRequest;
    frame.header = value::createObject("");
    frame.header.setMember(key::id, id);
    frame.header.setMember(key::uri, std::string(webkit_uri_scheme_request_get_uri(request)));
    frame.header.setMember(key::origin, std::string(requestOrigin ? requestOrigin : ""));
    if (!helperView.link.send(std::move(frame))) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, "the plug-in cannot be reached");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    helperView.pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
}

void HelperView::answerRequest(Frame&& response) {
    const auto found = pendingRequests.find(response.header[key::id].getInt64());
    if (found == pendingRequests.end())
        return;
    auto* request = found->second;
    pendingRequests.erase(found);
    const auto status = static_cast<guint>(response.header[key::status].getInt64());
    const std::string mime(response.header[key::mime].getString());

    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    const auto size = body->size();
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, &releaseBody, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(answer, status, soup_status_get_phrase(status));
    webkit_uri_scheme_response_set_content_type(answer, mime.c_str());
    // With headers set, "Content-Type" must be among them or fetch() sees none.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(request);
}

void HelperView::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
    auto& helperView = *static_cast<HelperView*>(self);
    // The message's sender is not known here; the page shown is, and only its own frames can be of
    // the private origin, since no frame may show another.
    if (!helperView.showsPrivatePage())
        return;
    JSCValue* value = webkit_javascript_result_get_js_value(message);
    if (!jsc_value_is_string(value))
        return;
    char* text = jsc_value_to_string(value);
    helperView.link.send(Frame::withText(FrameKind::scriptMessage, text));
    g_free(text);
}

gboolean HelperView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
    auto& helperView = *static_cast<HelperView*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The blank page a spare view started on is no page to go back to (nor is one in a frame, then).
    if (helperView.startedBlank && isInertFrameAddress(uri)
        && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && helperView.mayShow(uri))
        return FALSE;   // WebKit goes on
    // Another origin, or a new window: refused. A link followed goes to the browser instead. (WebKit
    // counts whatever a script evaluated from outside starts as a user gesture, so that cannot tell.)
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        openInDefaultBrowser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean HelperView::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Pasting into the page is allowed; every other request keeps WebKit's default answer (refused).
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    return FALSE;
}

void HelperView::onHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self) {
    static_cast<HelperView*>(self)->reportNavigationState();
}

bool HelperView::canGoBackToAPage() const {
    if (!webkit_web_view_can_go_back(view))
        return false;
    if (!startedBlank)
        return true;
    GList* back = webkit_back_forward_list_get_back_list(webkit_web_view_get_back_forward_list(view));
    const guint pages = g_list_length(back);   // the oldest is the blank page
    g_list_free(back);
    return pages > 1;
}

void HelperView::reportNavigationState() {
    const std::pair<bool, bool> state { canGoBackToAPage(), webkit_web_view_can_go_forward(view) != FALSE };
    if (reportedNavigation == state)
        return;
    reportedNavigation = state;
    Frame frame;
    frame.kind = FrameKind::navigationState;
    frame.header = value::createObject("");
    frame.header.setMember(key::canGoBack, state.first);
    frame.header.setMember(key::canGoForward, state.second);
    link.send(std::move(frame));
}

void HelperView::doDesktopWork(const Frame& frame) {
    bool ok = false;
    if (!desktop)
        ok = false;
    else if (frame.kind == FrameKind::copyToClipboard)
        ok = desktop->copyFileToClipboard(textMember(frame.header, key::path));
    else if (frame.header.hasObjectMember(key::path))
        ok = desktop->startFileDrag(textMember(frame.header, key::path), frame.body);
    else
        ok = desktop->startTextDrag(textMember(frame.header, key::text), frame.body);
    Frame done;
    done.kind = FrameKind::desktopDone;
    done.header = value::createObject("");
    done.header.setMember(key::id, frame.header[key::id].getInt64());
    done.header.setMember(key::ok, ok);
    link.send(std::move(done));
}

void HelperView::onPlugDestroyed(GtkWidget*, gpointer self) {
    // The embedder's window went with the plug's inside it: the view cannot be shown again, so the
    // helper ends and the plug-in makes a new one when it needs one.
    static_cast<HelperView*>(self)->desktop.reset();   // it works on the plug
    static_cast<HelperView*>(self)->plug = nullptr;
    gtk_main_quit();
}

GdkFilterReturn HelperView::onXEvent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    // Where another window covered the view and went, the X server fills the view's window with its
    // background, and WebKit draws again only part of what GTK then asks of it: once the last exposure
    // of a batch is in, the whole view is drawn again from what the page last painted.
    const auto* event = static_cast<const XEvent*>(xevent);
    auto& helperView = *static_cast<HelperView*>(self);
    if (event->type == Expose && event->xexpose.count == 0 && helperView.view != nullptr)
        gtk_widget_queue_draw(GTK_WIDGET(helperView.view));
    return GDK_FILTER_CONTINUE;
}

void HelperView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    // WebKit leaves the view blank with no page and answers no script; a first load in progress never
    // finishes. Ending lets the plug-in see the view as gone and make a new one.
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was ended"
                                                                        : "crashed";
    std::fprintf(stderr, "brisel-webview-helper: the page's web process %s\n", why);
    static_cast<HelperView*>(self)->endWithStatus(pageProcessEndedStatus);
}

void HelperView::onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self) {
    // By a page's first load WebKit has started its network process, if it had not with the view.
    static_cast<HelperView*>(self)->networkProcess.look();
}

gboolean HelperView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    // A load replaced by another, or a navigation refused here, is no failure.
    if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        && !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        std::fprintf(stderr, "brisel-webview-helper: loading %s failed: %s\n", uri, error->message);
    return FALSE;   // WebKit shows its error page
}

gboolean HelperView::onPageMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
    if (g_strcmp0(webkit_user_message_get_name(message), pagescripts::readyMessage) != 0)
        return FALSE;
    Frame ready;
    ready.kind = FrameKind::pageReady;
    static_cast<HelperView*>(self)->link.send(std::move(ready));   // the plug-in answers with the page's socket
    return TRUE;
}

void HelperView::endWithStatus(int status) {
    if (endStatus == 0)
        endStatus = status;
    gtk_main_quit();
}

} // namespace choc::ui::helper
