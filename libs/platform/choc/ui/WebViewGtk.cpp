// The Linux web view: WebKitGTK runs in a helper process of its own (hosts built on GTK 2, or holding
// another WebKitGTK, cannot load it, and a crashing web process must not take the host down). The helper
// shows the view in a GtkPlug whose X window is this view's handle; everything else travels over the
// helper's socket. This side links neither GTK nor WebKit.
//
// The key and click options are AppKit's: the embedded X window gets its own keys and clicks, and
// WebKitGTK's copy, paste, cut, select-all, undo and redo keys always work, so they are not read here.

#include "WebView.h"

#include "BindingScript.h"
#include "BindingTable.h"
#include "HelperConnection.h"
#include "PageScriptSocket.h"
#include "PrivateOrigin.h"
#include "SchemeRequest.h"
#include "SpareHelper.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <utility>

#include <dlfcn.h>

namespace choc::ui {

namespace {

constexpr const char* helperExecutableName = "brisel-webview-helper";
constexpr const char* fallbackMimeType = "application/octet-stream";
constexpr int internalServerError = 500;
constexpr int notFound = 404;
// A spare sleeps until it is taken, and an idle helper answers a ping at once: one that has not answered
// after this long is stopped or hung.
constexpr int spareAnswerLimitMs = 2000;

// The bundle ships the helper beside the plug-in's .so, which is the binary holding this code.
std::string helperBesideThisBinary() {
    Dl_info info {};
    if (dladdr(reinterpret_cast<void*>(&helperBesideThisBinary), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code error;
    const auto binary = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::string() : (binary.parent_path() / helperExecutableName).string();
}

std::string helperExecutableFor(const WebView::Options& options) {
    return options.helperExecutable.empty() ? helperBesideThisBinary() : options.helperExecutable;
}

// What the helper makes the view with: the init frame's header.
value::Value viewSettings(const WebView::Options& options, const PrivateOrigin& origin) {
    auto settings = value::createObject("");
    settings.setMember(helper::key::scheme, origin.scheme());
    settings.setMember(helper::key::host, origin.host());
    settings.setMember(helper::key::userAgent, options.customUserAgent);
    settings.setMember(helper::key::debug, options.enableDebugMode);
    settings.setMember(helper::key::transparent, options.transparentBackground);
    settings.setMember(helper::key::background, options.backgroundColour);
    settings.setMember(helper::key::dataFolder, options.webviewDataFolder);
    return settings;
}

// Where the view's frames and the page's scripts go, in the order given. Frames go to the helper, or wait
// while the helper is a spare that has not answered yet. Scripts go through the helper until the shown
// page has a socket of its own, then straight to the page's web process, and through the helper again
// once that socket has gone. The pageSocket frame that hands the page its end follows every script sent
// through the helper, and the page reads the socket only from then on, so no script overtakes another.
// Shared with the replies to page calls, which may come after the view has gone.
struct ScriptRoute {
    std::weak_ptr<helper::HelperConnection> helper;
    std::unique_ptr<helper::PageScriptSocket> page;
    std::optional<std::deque<helper::Frame>> waitingForSpare;

    bool send(helper::Frame&& frame) {
        if (waitingForSpare) {
            waitingForSpare->push_back(std::move(frame));
            return true;
        }
        auto connection = helper.lock();
        return connection && connection->send(std::move(frame));
    }

    bool send(const std::string& script) {
        if (page && page->isOpen())
            return page->send(script);
        page.reset();
        return send(helper::Frame::withText(helper::FrameKind::evaluate, script));
    }

    // Frames go to the helper again; answers the frames that waited, in order.
    std::deque<helper::Frame> stopWaiting() {
        auto waiting = std::move(*waitingForSpare);
        waitingForSpare.reset();
        return waiting;
    }
};

} // namespace

// A taken spare is on trial until it answers a ping: the view's frames wait meanwhile, and so does the
// window it announced, so that an editor never embeds the window of a helper that hangs. One that does
// not answer in time is ended, and the view starts a helper of its own and sends it what waited.
struct WebView::Pimpl : private juce::Timer {
    Pimpl(WebView& owner, Options options) : owner(owner), options(std::move(options)) {}
    ~Pimpl() override {
        const bool hadHelper = helper != nullptr;
        scripts.reset();
        helper.reset();   // first of the rest: its callbacks use the members below
        if (hadHelper)
            helper::viewWentAway();
    }

    bool start();
    helper::HelperConnection::Callbacks callbacks();
    bool startOwnHelper();
    void spareAnswered();
    void replaceSpare(const std::string& why);
    void timerCallback() override;
    void loadFirstPage();
    bool live() const { return helper != nullptr && !gone; }
    bool send(helper::Frame&& frame) { return live() && scripts->send(std::move(frame)); }
    bool sendText(helper::FrameKind kind, std::string_view text) { return send(helper::Frame::withText(kind, text)); }
    bool evaluate(const std::string& script) { return live() && scripts->send(script); }
    void givePageItsSocket();

    void frameArrived(helper::Frame&& frame);
    void helperEnded(const std::string& reason);
    helper::Frame answerResourceRequest(const helper::Frame& request);
    void requestDesktopWork(helper::Frame&& frame, DoneFn done);

    WebView& owner;
    Options options;
    std::optional<PrivateOrigin> origin;
    std::string executable;
    value::Value settings;
    std::optional<helper::Frame> spareWindow;   // the windowReady of a spare on trial
    BindingTable bindings;
    std::uintptr_t windowId = 0;
    bool canGoBack = false;
    bool canGoForward = false;
    bool gone = false;
    bool shown = true;
    std::map<std::int64_t, DoneFn> desktopWork;   // waiting for the helper's desktopDone
    std::int64_t nextDesktopWorkId = 1;
    std::shared_ptr<helper::HelperConnection> helper;
    std::shared_ptr<ScriptRoute> scripts = std::make_shared<ScriptRoute>();
    std::shared_ptr<bool> lifetime = std::make_shared<bool>(true);   // for work posted by the view
};

bool WebView::Pimpl::start() {
    origin = PrivateOrigin::parse(options.customSchemeURI);
    if (!origin)
        return false;
    executable = helperExecutableFor(options);
    if (executable.empty())
        return false;
    settings = viewSettings(options, *origin);
    // A spare has been sent these settings already; what it sent meanwhile (its window) comes from the
    // message queue's next turn, as it would from a helper started here, behind its answer to the ping.
    if ((helper = helper::takeSpareHelper(executable, settings))) {
        scripts->helper = helper;
        scripts->waitingForSpare.emplace();
        helper::Frame ping;
        ping.kind = helper::FrameKind::ping;
        helper->send(std::move(ping));
        helper->deliverTo(callbacks());
        startTimer(spareAnswerLimitMs);
        return true;
    }
    return startOwnHelper();
}

helper::HelperConnection::Callbacks WebView::Pimpl::callbacks() {
    return { [this](helper::Frame&& frame) { frameArrived(std::move(frame)); },
             [this](const std::string& reason) { helperEnded(reason); } };
}

bool WebView::Pimpl::startOwnHelper() {
    helper = helper::HelperConnection::start(executable, callbacks());
    if (!helper)
        return false;
    scripts->helper = helper;
    helper::Frame init;
    init.kind = helper::FrameKind::init;
    init.header = settings;
    return helper->send(std::move(init));
}

void WebView::Pimpl::spareAnswered() {
    stopTimer();
    for (auto& frame : scripts->stopWaiting())
        scripts->send(std::move(frame));
    if (auto window = std::exchange(spareWindow, std::nullopt))
        frameArrived(std::move(*window));   // the last call: it may destroy this view
}

void WebView::Pimpl::replaceSpare(const std::string& why) {
    stopTimer();
    spareWindow.reset();
    helper->endNow();
    helper.reset();
    auto waiting = scripts->stopWaiting();
    if (!startOwnHelper()) {
        helper.reset();
        return helperEnded(why + ", and the view could not start a helper of its own");
    }
    for (auto& frame : waiting)
        scripts->send(std::move(frame));
    if (auto warn = options.nativePartWarning)
        warn(why + ": the view started a helper of its own");
}

void WebView::Pimpl::timerCallback() {
    stopTimer();
    // Behind whatever the message queue holds already, the spare's answer among it.
    juce::MessageManager::callAsync([this, alive = std::weak_ptr<bool>(lifetime)] {
        if (alive.lock() && scripts->waitingForSpare)
            replaceSpare("The spare web view helper did not answer within " + std::to_string(spareAnswerLimitMs / 1000) + " s and was ended");
    });
}

void WebView::Pimpl::loadFirstPage() {
    helper::Frame load;
    load.kind = helper::FrameKind::load;
    load.header = value::createObject("");
    load.header.setMember(helper::key::uri, origin->firstPageURI());
    send(std::move(load));
}

void WebView::Pimpl::frameArrived(helper::Frame&& frame) {
    if (scripts->waitingForSpare) {
        if (frame.kind == helper::FrameKind::pong)
            return spareAnswered();
        if (frame.kind == helper::FrameKind::windowReady)
            return void(spareWindow = std::move(frame));
    }
    // Each case ends with the call it makes: a callback may destroy this view.
    try {
        switch (frame.kind) {
            case helper::FrameKind::windowReady: {
                windowId = static_cast<std::uintptr_t>(frame.header[helper::key::xid].getInt64());
                if (auto available = options.viewHandleAvailable)
                    available(owner);
                return;
            }
            case helper::FrameKind::scriptMessage: {
                std::weak_ptr<ScriptRoute> weak = scripts;
                bindings.dispatch(frame.bodyText(), [weak](const std::string& script) {
                    // A reply made after the view or its helper has gone does nothing.
                    if (auto route = weak.lock())
                        route->send(script);
                });
                return;
            }
            case helper::FrameKind::pageReady:
                givePageItsSocket();
                return;
            case helper::FrameKind::resourceRequest:
                send(answerResourceRequest(frame));
                return;
            case helper::FrameKind::navigationState:
                canGoBack = frame.header[helper::key::canGoBack].getBool();
                canGoForward = frame.header[helper::key::canGoForward].getBool();
                return;
            case helper::FrameKind::desktopDone: {
                const auto found = desktopWork.find(frame.header[helper::key::id].getInt64());
                if (found == desktopWork.end())
                    return;
                auto done = std::move(found->second);
                desktopWork.erase(found);
                done(frame.header[helper::key::ok].getBool());
                return;
            }
            default:
                return;   // nothing else comes from the helper
        }
    } catch (const value::Error&) {
        // A header without the keys its kind has: the frame is dropped.
    }
}

void WebView::Pimpl::givePageItsSocket() {
    helper::Frame frame;
    frame.kind = helper::FrameKind::pageSocket;
    auto socket = helper::PageScriptSocket::open(frame.descriptor);
    if (socket && send(std::move(frame)))
        scripts->page = std::move(socket);   // a page that had one before has gone with its socket
}

helper::Frame WebView::Pimpl::answerResourceRequest(const helper::Frame& request) {
    const auto id = request.header[helper::key::id].getInt64();
    const auto decision = decideSchemeRequest(*origin, request.header[helper::key::uri].getString(),
                                              request.header[helper::key::origin].getString());
    int status = decision.status;
    std::string mimeType = "text/plain";
    std::vector<std::uint8_t> body;
    if (status == 200) {
        std::optional<Resource> resource;
        try {
            if (options.fetchResource)
                resource = options.fetchResource(decision.path);
        } catch (const std::exception&) {
            status = internalServerError;
        }
        if (status == 200 && !resource)
            status = notFound;
        static_assert(maxResourceBytes + 4096 <= helper::maxFrameBytes, "a resource and its frame head fit one frame");
        if (status == 200 && resource->data.size() > maxResourceBytes)
            status = internalServerError;   // beyond what one frame carries
        if (status == 200) {
            body = std::move(resource->data);
            mimeType = resource->mimeType.empty() ? fallbackMimeType : resource->mimeType;
        }
    }
    helper::Frame response;
    response.kind = helper::FrameKind::resourceResponse;
    response.header = value::createObject("");
    response.header.setMember(helper::key::id, id);
    response.header.setMember(helper::key::status, static_cast<std::int32_t>(status));
    response.header.setMember(helper::key::mime, mimeType);
    response.body = std::move(body);
    return response;
}

void WebView::Pimpl::requestDesktopWork(helper::Frame&& frame, DoneFn done) {
    const auto id = nextDesktopWorkId++;
    if (frame.header.isVoid())
        frame.header = value::createObject("");
    frame.header.setMember(helper::key::id, id);
    if (!send(std::move(frame)))
        return done(false);
    desktopWork.emplace(id, std::move(done));
}

void WebView::Pimpl::helperEnded(const std::string& reason) {
    if (scripts->waitingForSpare)
        return replaceSpare("The spare web view helper ended before it answered (" + reason + ")");
    gone = true;
    windowId = 0;
    canGoBack = canGoForward = false;
    desktopWork.clear();   // their page went with the helper: nobody waits for the answers
    if (auto goneCallback = options.nativeViewGone)
        goneCallback(owner, reason);
}

WebView::WebView(Options options) : pimpl(std::make_unique<Pimpl>(*this, std::move(options))) {
    if (!pimpl->start()) {
        pimpl->helper.reset();
        return;
    }
    if (auto ready = pimpl->options.webviewIsReady)
        ready(*this);
    // After the ready subscribers, so that the functions they bind are in place when the page first runs.
    pimpl->loadFirstPage();
}

WebView::~WebView() = default;

std::shared_ptr<void> WebView::keepSpareHelper(const Options& options) {
    const auto origin = PrivateOrigin::parse(options.customSchemeURI);
    const auto executable = helperExecutableFor(options);
    if (!origin || executable.empty())
        return nullptr;
    return helper::keepSpareHelper(executable, viewSettings(options, *origin));
}

bool WebView::loadedOK() const {
    return pimpl->live();
}

void* WebView::getViewHandle() const {
    return pimpl->live() && pimpl->windowId != 0 ? reinterpret_cast<void*>(pimpl->windowId) : nullptr;
}

bool WebView::evaluateJavascript(const std::string& script) {
    return pimpl->evaluate(script);
}

bool WebView::bind(const std::string& functionName, CallbackFn callback) {
    if (!pimpl->live())
        return false;
    if (!pimpl->bindings.bind(functionName, std::move(callback)))
        return true;
    // The helper adds it to every later load; the page already shown gets it in line with other scripts.
    const auto script = makeBindingScript(functionName);
    return pimpl->sendText(helper::FrameKind::addUserScript, script) && pimpl->evaluate(script);
}

bool WebView::reload() {
    return pimpl->sendText(helper::FrameKind::reload, {});
}

bool WebView::canGoBack() const {
    return pimpl->live() && pimpl->canGoBack;
}

bool WebView::canGoForward() const {
    return pimpl->live() && pimpl->canGoForward;
}

bool WebView::setShownOnScreen(bool shown) {
    if (!pimpl->live())
        return false;
    if (shown == pimpl->shown)
        return true;
    helper::Frame frame;
    frame.kind = helper::FrameKind::showView;
    frame.header = value::createObject("");
    frame.header.setMember(helper::key::shown, shown);
    if (!pimpl->send(std::move(frame)))
        return false;
    pimpl->shown = shown;
    return true;
}

bool WebView::clearWebsiteData() {
    return pimpl->sendText(helper::FrameKind::clearWebsiteData, {});
}

namespace {

helper::Frame dragFrame(const char* member, const std::string& text, std::vector<std::uint8_t> image) {
    helper::Frame frame;
    frame.kind = helper::FrameKind::startDrag;
    frame.header = value::createObject("");
    frame.header.setMember(member, text);
    frame.body = std::move(image);
    return frame;
}

} // namespace

void WebView::startTextDrag(const std::string& text, std::vector<std::uint8_t> image, DoneFn done) {
    pimpl->requestDesktopWork(dragFrame(helper::key::text, text, std::move(image)), std::move(done));
}

void WebView::startFileDrag(const std::string& absolutePath, std::vector<std::uint8_t> image, DoneFn done) {
    pimpl->requestDesktopWork(dragFrame(helper::key::path, absolutePath, std::move(image)), std::move(done));
}

void WebView::copyFileToClipboard(const std::string& absolutePath, DoneFn done) {
    helper::Frame frame;
    frame.kind = helper::FrameKind::copyToClipboard;
    frame.header = value::createObject("");
    frame.header.setMember(helper::key::path, absolutePath);
    pimpl->requestDesktopWork(std::move(frame), std::move(done));
}

} // namespace choc::ui
