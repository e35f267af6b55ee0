#pragma once
// The web view that the plug-in shows: a WebKit view inside a GtkPlug whose X window the plug-in's editor
// embeds. Only the private origin's pages get the binding scripts, reach the plug-in through the message
// handler "external" and run the plug-in's scripts. No frame leaves that origin (WebKitGTK does not tell
// the main frame from the others, nor which frame posted a message, so this holds for all of them), and
// links to the web open in the default browser instead.

#include "DesktopServices.h"
#include "NetworkProcessWatch.h"
#include "PluginLink.h"

#include <choc/ui/PrivateOrigin.h>

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace choc::ui::helper {

class HelperView {
public:
    explicit HelperView(PluginLink& link);
    ~HelperView();
    HelperView(const HelperView&) = delete;
    HelperView& operator=(const HelperView&) = delete;

    void handle(Frame&& frame);
    // 0 when the plug-in ended the helper; otherwise which of WebKit's processes died and took the view
    // with it (helper::pageProcessEndedStatus, networkProcessEndedStatus): the plug-in learns of it
    // through the helper's end, and makes a new view.
    int exitStatus() const { return endStatus; }

private:
    void create(const value::Value& settings);
    void addUserScript(const std::string& script);
    void evaluate(const std::string& script);
    void show(bool shown);
    void handPageItsSocket(Descriptor socket);
    void answerRequest(Frame&& response);
    void reportNavigationState();
    bool canGoBackToAPage() const;
    void doDesktopWork(const Frame& frame);
    bool showsPrivatePage() const;
    bool mayShow(std::string_view uri) const;

    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
    static gboolean onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
    static void onHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self);
    static void onPlugDestroyed(GtkWidget*, gpointer self);
    static GdkFilterReturn onXEvent(GdkXEvent* xevent, GdkEvent*, gpointer self);
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer);
    static gboolean onPageMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self);
    void endWithStatus(int status);

    PluginLink& link;
    std::optional<PrivateOrigin> origin;
    WebKitWebsiteDataManager* dataManager = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* plug = nullptr;
    std::unique_ptr<DesktopServices> desktop;
    std::map<std::int64_t, WebKitURISchemeRequest*> pendingRequests;
    std::int64_t nextRequestId = 1;
    std::optional<std::pair<bool, bool>> reportedNavigation;
    NetworkProcessWatch networkProcess;
    int endStatus = 0;
    bool startedBlank = false;   // a spare view, which loaded a blank page before its own
};

} // namespace choc::ui::helper
