// The helper and WebKit's processes on a private Xvfb display, with and without a D-Bus session bus: where
// none exists nothing on the way to the page asks D-Bus to autolaunch one (a dbus-launch on PATH writes
// down each start), and where one exists in any of the forms D-Bus finds, accessibility stays on.

#include "ChildProcesses.h"
#include "PrivateViewEnvironment.h"
#include "../../../plugin-core/webview/ScopedEnv.h"

#include <choc/ui/WebView.h>

#include <MessageLoop.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include <X11/Xlib.h>
#include <pwd.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using brisel::test::childProcesses;
using brisel::test::ScopedEnv;
using choc::ui::WebView;
using namespace std::chrono_literals;

constexpr auto patience = 15s;

using BusEnvironment = brisel::test::PrivateViewEnvironment;

fs::path startsFile() {
    return BusEnvironment::folder / "dbus-launch-starts";
}

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new BusEnvironment({
    { "dbus-launch", [](const fs::path&) { return "echo started >> \"" + startsFile().string() + "\"\nexit 1\n"; } },
}));

int dbusLaunchStarts() {
    std::ifstream in(startsFile());
    int lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// A view whose page has been asked for, and the environment its web process was started with, or nullopt
// when that did not happen in time.
struct OpenedView {
    std::unique_ptr<WebView> view;
    bool served = false;
    std::optional<std::map<std::string, std::string>> pageEnvironment;
};

std::map<std::string, std::string> environmentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    std::map<std::string, std::string> variables;
    for (std::string entry; std::getline(in, entry, '\0');)
        if (const auto equals = entry.find('='); equals != std::string::npos)
            variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    return variables;
}

void openView(OpenedView& opened) {
    const auto before = childProcesses(getpid(), "brisel-webview-");
    WebView::Options options;
    options.customSchemeURI = "brisel-plugin://host.test";
    options.helperExecutable = BRISEL_WEBVIEW_HELPER;
    options.webviewDataFolder = (BusEnvironment::folder / "data").string();
    options.fetchResource = [&opened](const std::string&) -> std::optional<WebView::Resource> {
        opened.served = true;
        const std::string page = "<!doctype html><p>page</p>";
        return WebView::Resource { { page.begin(), page.end() }, "text/html" };
    };
    opened.view = std::make_unique<WebView>(std::move(options));
    ASSERT_TRUE(opened.view->loadedOK());
    ASSERT_TRUE(brisel::test::pumpUntil([&] { return opened.served; }, patience)) << "the page was never asked for";
    // Read only now: a web process asks for the page once it runs, long after its execve has put its
    // environment in place. While execve is under way the new name shows before the new environment,
    // which reads as empty then.
    auto helpers = childProcesses(getpid(), "brisel-webview-");
    std::erase_if(helpers, [&](pid_t pid) { return std::find(before.begin(), before.end(), pid) != before.end(); });
    ASSERT_EQ(helpers.size(), 1u);
    const auto pages = childProcesses(helpers.front(), "WebKitWebProces");
    ASSERT_FALSE(pages.empty()) << "no web process asked for the page";
    opened.pageEnvironment = environmentOf(pages.front());
}

TEST(SessionBus, WithoutOneNothingOnTheWayToThePageStartsDBusLaunch) {
    const ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnv noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
    const int before = dbusLaunchStarts();
    OpenedView opened;
    openView(opened);
    brisel::test::pumpFor(300ms);
    EXPECT_EQ(dbusLaunchStarts(), before);
    ASSERT_TRUE(opened.pageEnvironment);
    EXPECT_EQ((*opened.pageEnvironment)["NO_AT_BRIDGE"], "1");
}

// Owns the selection by which a bus that dbus-launch started for this user announces itself on the display.
class AnnouncedBus {
public:
    AnnouncedBus() {
        std::string id;
        for (const char* file : { "/var/lib/dbus/machine-id", "/etc/machine-id" })
            if (std::ifstream in(file); id.empty() && std::getline(in, id)) {}
        const std::string name = std::string("_DBUS_SESSION_BUS_SELECTION_") + getpwuid(getuid())->pw_name + "_" + id;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, XInternAtom(display, name.c_str(), False), window, CurrentTime);
        XSync(display, False);
    }
    ~AnnouncedBus() {
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

private:
    Display* display = XOpenDisplay(nullptr);
    Window window = 0;
};

// A private D-Bus daemon (no services to activate) listening where D-Bus looks for the user's bus:
// $XDG_RUNTIME_DIR/bus.
class RuntimeFolderBus {
public:
    RuntimeFolderBus() {
        fs::create_directories(folder);
        const auto config = folder / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << (folder / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                                 "<allow own=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        daemon = brisel::test::spawnWithEnvironment({ "dbus-daemon", "--nofork", "--config-file=" + config.string() }, {}, nullptr);
        brisel::test::pumpUntil([&] { return fs::exists(folder / "bus"); }, patience);
    }
    ~RuntimeFolderBus() {
        kill(daemon, SIGTERM);
        waitpid(daemon, nullptr, 0);
        fs::remove_all(folder);
    }

    const fs::path folder = BusEnvironment::folder / "run";

private:
    pid_t daemon = -1;
};

TEST(SessionBus, WhereOneExistsAccessibilityStaysOnAndItsAddressReachesWebKit) {
    struct BusCase {
        const char* name;
        std::function<std::shared_ptr<void>()> makeBus;
        std::optional<std::string> address;   // the session bus address the page's process gets
    };
    const std::string givenAddress = "unix:path=" + (BusEnvironment::folder / "given-bus").string();
    const BusCase cases[] = {
        { "an address in the environment",
          [&] { return std::make_shared<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", givenAddress); }, givenAddress },
        { "a socket in the runtime folder",
          [] {
              auto bus = std::make_shared<RuntimeFolderBus>();
              auto variable = std::make_shared<ScopedEnv>("XDG_RUNTIME_DIR", bus->folder.string());
              return std::shared_ptr<void>(std::make_shared<std::pair<decltype(bus), decltype(variable)>>(bus, variable));
          },
          std::nullopt },
        { "a bus announced on the display", [] { return std::make_shared<AnnouncedBus>(); }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv noAddress("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        const ScopedEnv noRuntimeFolder("XDG_RUNTIME_DIR", std::nullopt);
        const auto bus = c.makeBus();
        OpenedView opened;
        openView(opened);
        ASSERT_TRUE(opened.pageEnvironment);
        auto& variables = *opened.pageEnvironment;
        EXPECT_EQ(variables.count("NO_AT_BRIDGE"), 0u);
        EXPECT_EQ(variables.count("DBUS_SESSION_BUS_ADDRESS") ? std::optional(variables["DBUS_SESSION_BUS_ADDRESS"]) : std::nullopt,
                  c.address);
    }
}

} // namespace
