// How soon an opened editor shows its page: each bundle's editor is opened in `brisel-host editor` on a
// private X server with a window manager, and its window is looked at every few milliseconds from the
// moment the window manager lists it until its page's first laid-out frame is on screen, which is the
// first look with text on it (pixels of another colour than the page's background). The time runs from
// the editor's creation, which the host reports (on the monotonic clock that steady_clock reads here), to
// that look. The looks before also count any white pixels: the view is to show the page's background,
// never white, until the page paints. Each bundle is measured twice: the first opening of a host process
// (a host that opens the editor with a new instance, or the first editor a user opens), and an opening
// after an earlier one in the same process closed, as a user opens an editor again (the usual case, and
// the one the 0.5 s aimed at is for: the plug-in started a web view helper ahead after the first).

#include "EditorHost.h"

#include <TestDesktop.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned long pageBackground = 0x121214;
constexpr auto patience = 20s;
// How long each opening lasts: the page must be drawn by then, and the host's report comes at its end.
constexpr double openingSeconds = 12;

// The first client window the window manager lists, once it is viewable; 0 before.
Window managedWindow(Display* display) {
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), clientList, 0, 16, False, XA_WINDOW, &type, &format, &count, &left, &data)
            == Success
        && data != nullptr && count > 0 && format == 32)
        found = reinterpret_cast<Window*>(data)[0];
    if (data != nullptr)
        XFree(data);
    XWindowAttributes attributes {};
    return found != 0 && XGetWindowAttributes(display, found, &attributes) != 0 && attributes.map_state == IsViewable ? found : 0;
}

struct Look {
    long painted = 0;   // pixels of neither the page's background nor black (the window before it is drawn)
    long white = 0;
};

Look look(Display* display, Window window) {
    XWindowAttributes attributes {};
    Look seen;
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return seen;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return seen;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
            seen.painted += pixel != pageBackground && pixel != 0;
            seen.white += (pixel & 0xf0f0f0) == 0xf0f0f0;
        }
    XDestroyImage(image);
    return seen;
}

// When the host's report says the given opening's editor was made ("openedMs"); nullopt without one.
std::optional<double> editorCreatedMs(const std::filesystem::path& report, int opening) {
    std::ifstream in(report);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::smatch found;
    if (!std::regex_search(text, found, std::regex(R"("openedMs":\[([^\]]*)\])")))
        return std::nullopt;
    std::stringstream times(found[1].str());
    std::string time;
    for (int i = 0; std::getline(times, time, ','); ++i)
        if (i == opening)
            return std::stod(time);
    return std::nullopt;
}

// The opening-th editor a host process opens (0: its first).
void OpenEditorUntilThePageIsDrawn(benchmark::State& state, const char* bundle, int opening) {
    const brisel::test::TestDesktop desktop;
    const auto dataHome = std::filesystem::temp_directory_path() / ("brisel-opening-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dataHome);
    Display* display = XOpenDisplay(desktop.name().c_str());
    if (display == nullptr) {
        state.SkipWithError("cannot open the private display");
        return;
    }
    const auto reportFile = dataHome / "report.json";
    double hostStartMs = 0, pageMs = 0, windowToPageMs = 0, white = 0;   // summed over the openings
    for (auto _ : state) {
        const auto started = Clock::now();
        const pid_t host = brisel::bench::startEditorHost(desktop.name(), dataHome.string(), bundle, openingSeconds,
                                                          { "--open", std::to_string(opening + 1) }, reportFile.string());
        const auto before = std::chrono::duration<double>(opening * openingSeconds);
        // The windows of the openings before come and go first.
        Window window = 0;
        for (int shown = 0; shown <= opening; ++shown) {
            const Window earlier = window;
            window = 0;
            while ((window == 0 || window == earlier) && Clock::now() - started < patience + before) {
                std::this_thread::sleep_for(2ms);
                window = managedWindow(display);
            }
        }
        const auto shown = Clock::now();
        long whiteBefore = 0;
        bool drawn = false;
        while (window != 0 && !drawn && Clock::now() - started < std::chrono::duration<double>(openingSeconds) + before) {
            const auto seen = look(display, window);
            drawn = seen.painted >= 50;   // a few letters of text
            if (!drawn)
                whiteBefore = std::max(whiteBefore, seen.white);
            else
                break;
            std::this_thread::sleep_for(5ms);
        }
        const auto pageDrawn = Clock::now();
        brisel::bench::waitForEditorHost(host);
        const auto created = editorCreatedMs(reportFile, opening);
        if (!drawn || !created) {
            state.SkipWithError(drawn ? "the host reported no editor" : "the page was not drawn while the editor was open");
            break;
        }
        const double createdToPageMs = std::chrono::duration<double, std::milli>(pageDrawn.time_since_epoch()).count() - *created;
        state.SetIterationTime(createdToPageMs / 1000);
        hostStartMs += *created - std::chrono::duration<double, std::milli>(started.time_since_epoch()).count();
        pageMs += createdToPageMs;
        windowToPageMs += std::chrono::duration<double, std::milli>(pageDrawn - shown).count();
        white += static_cast<double>(whiteBefore);
        std::this_thread::sleep_for(500ms);   // the window manager lets go of the window
    }
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["host_start_to_editor_ms"] = benchmark::Counter(hostStartMs, average);
    state.counters["editor_to_page_ms"] = benchmark::Counter(pageMs, average);
    state.counters["window_to_page_ms"] = benchmark::Counter(windowToPageMs, average);
    state.counters["white_pixels_before_page"] = benchmark::Counter(white, average);
    XCloseDisplay(display);
    std::filesystem::remove_all(dataHome);
}

BENCHMARK_CAPTURE(OpenEditorUntilThePageIsDrawn, instrument_first, BRISEL_INSTRUMENT_BUNDLE, 0)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenEditorUntilThePageIsDrawn, instrument_again, BRISEL_INSTRUMENT_BUNDLE, 1)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenEditorUntilThePageIsDrawn, analyzer_first, BRISEL_ANALYZER_BUNDLE, 0)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenEditorUntilThePageIsDrawn, analyzer_again, BRISEL_ANALYZER_BUNDLE, 1)
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
