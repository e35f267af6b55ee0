// What an open editor showing a still page costs: the CPU time of the headless host and of every process
// it started (the web view helper and WebKit's processes) over a fixed idle time, as a share of one core.
// Each bundle's editor is opened in `brisel-host editor` on a private X server with a window manager,
// left to load its page, and then measured while nothing happens. The context switches of the same
// processes count the wake-ups, which unlike CPU time hardly depend on how busy the machine is.
// A hidden editor (the host hides its window without closing the editor) is measured as well, over a
// longer time, against the same host run with no editor over the same time: what the hidden editor costs
// is the host's extra CPU time plus all of its helpers'. A host that never opens an editor is measured for
// what it holds at all: the processes it started and their memory.

#include "EditorHost.h"

#include <ChildProcesses.h>
#include <TestDesktop.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The page loads and renders its first graph, and JavaScriptCore's collector settles after the load.
constexpr auto settleTime = 10s;
constexpr auto measuredTime = 10s;
constexpr auto hiddenMeasuredTime = 60s;
constexpr double hideAfterSeconds = 5;
// Well after the time when a plug-in that starts a helper ahead at load would have started it.
constexpr auto neverOpenedLookAfter = 5s;

struct ProcessTimes {
    long ticks = 0;      // user and system time in clock ticks
    pid_t parent = 0;
    std::string name;
};

// Every live process with its parent and CPU time.
std::map<pid_t, ProcessTimes> allProcesses() {
    std::map<pid_t, ProcessTimes> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text))
            continue;
        // Fields after the parenthesised name: state ppid pgrp session tty tpgid flags minflt cminflt
        // majflt cmajflt utime stime.
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long skip = 0, utime = 0, stime = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i)
            fields >> skip;
        fields >> utime >> stime;
        if (fields && state != "Z")
            found[static_cast<pid_t>(std::stol(name))] = { utime + stime, parent, text.substr(open + 1, close - open - 1) };
    }
    return found;
}

// Context switches of all of a process's threads so far: each is a thread going to sleep or being put
// aside, so their rate counts the wake-ups an idle editor causes whatever the machine's load.
long contextSwitches(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
    }
    return total;
}

struct TreeCounts {
    long hostTicks = 0, helperTicks = 0;
    long pageTicks = 0;   // of the helpers: WebKit's web process, which runs the page's scripts
    long hostSwitches = 0, helperSwitches = 0;
};

bool descendsFrom(const std::map<pid_t, ProcessTimes>& processes, pid_t pid, pid_t host) {
    pid_t ancestor = pid;
    while (ancestor > 1 && ancestor != host) {
        const auto up = processes.find(ancestor);
        ancestor = up == processes.end() ? 0 : up->second.parent;
    }
    return pid != host && ancestor == host;
}

// CPU ticks and context switches of the host itself and of all its descendants.
TreeCounts treeCounts(pid_t host) {
    const auto processes = allProcesses();
    TreeCounts counts;
    for (const auto& [pid, times] : processes) {
        if (pid == host) {
            counts.hostTicks += times.ticks;
            counts.hostSwitches += contextSwitches(pid);
        } else if (descendsFrom(processes, pid, host)) {
            counts.helperTicks += times.ticks;
            if (times.name == "WebKitWebProces")
                counts.pageTicks += times.ticks;
            counts.helperSwitches += contextSwitches(pid);
        }
    }
    return counts;
}

struct Measured {
    TreeCounts counts;   // over the measured time
    double seconds = 0;
    int helpers = 0;     // web view helpers running at its end
};

// Runs the host with the editor command's options and counts what it and its processes did over
// `measured`, after the settling time.
Measured measureHost(const brisel::test::TestDesktop& desktop, const std::filesystem::path& dataHome, const char* bundle,
                     std::chrono::seconds measured, const std::vector<std::string>& options) {
    const double open = std::chrono::duration<double>(settleTime + measured + 2s).count();
    const pid_t host = brisel::bench::startEditorHost(desktop.name(), dataHome.string(), bundle, open, options);
    std::this_thread::sleep_for(settleTime);
    const auto before = treeCounts(host);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measured);
    const auto after = treeCounts(host);
    Measured result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.helpers = static_cast<int>(brisel::test::childProcesses(host, "brisel-webview-").size());
    brisel::bench::waitForEditorHost(host);
    result.counts = { after.hostTicks - before.hostTicks, after.helperTicks - before.helperTicks, after.pageTicks - before.pageTicks,
                      after.hostSwitches - before.hostSwitches, after.helperSwitches - before.helperSwitches };
    return result;
}

// With `againstNoEditor` the same host also runs with no editor over the same time: host_alone_% is its
// CPU time then, host_% what the editor adds to it.
void measureEditor(benchmark::State& state, const char* bundle, std::chrono::seconds measured,
                   const std::vector<std::string>& options, bool againstNoEditor) {
    const brisel::test::TestDesktop desktop;
    const auto dataHome = std::filesystem::temp_directory_path() / ("brisel-idle-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dataHome);
    const double perSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const std::string openSeconds = std::to_string(std::chrono::duration<double>(settleTime + measured + 2s).count());

    for (auto _ : state) {
        const auto run = measureHost(desktop, dataHome, bundle, measured, options);
        state.SetIterationTime(run.seconds);
        if (run.helpers == 0)
            state.SkipWithError("the editor's web view helper never ran");
        const auto percent = [&](long ticks, double seconds) { return 100.0 * static_cast<double>(ticks) / perSecond / seconds; };
        double hostAlonePercent = 0;
        if (againstNoEditor) {
            const auto alone = measureHost(desktop, dataHome, bundle, measured, { "--open", "0", "--after", openSeconds });
            hostAlonePercent = percent(alone.counts.hostTicks, alone.seconds);
            state.counters["host_alone_%"] = hostAlonePercent;
        }
        const auto& counts = run.counts;
        const double hostPercent = percent(counts.hostTicks, run.seconds) - hostAlonePercent;
        const double helperPercent = percent(counts.helperTicks, run.seconds);
        state.counters["host_%"] = hostPercent;
        state.counters["helpers_%"] = helperPercent;
        state.counters["page_%"] = percent(counts.pageTicks, run.seconds);
        state.counters["core_%"] = hostPercent + helperPercent;
        state.counters["host_switches/s"] = static_cast<double>(counts.hostSwitches) / run.seconds;
        state.counters["helper_switches/s"] = static_cast<double>(counts.helperSwitches) / run.seconds;
    }
    std::filesystem::remove_all(dataHome);
}

void IdleOpenEditor(benchmark::State& state, const char* bundle) {
    measureEditor(state, bundle, measuredTime, {}, false);
}

// A hidden editor against the same host with no editor: core_% is the host's extra plus the helpers'.
void HiddenEditor(benchmark::State& state, const char* bundle) {
    measureEditor(state, bundle, hiddenMeasuredTime, { "--hide-after", std::to_string(hideAfterSeconds) }, true);
}

// A process's proportional set size (its share of every page it maps) in kB; 0 once it has gone.
long pssKilobytes(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.rfind("Pss:", 0) == 0)
            return std::stol(line.substr(4));
    return 0;
}

// A host that loads the plug-in and never opens its editor, as a plug-in scan or a session that is only
// played does: the processes it started and the memory of them all, after it ran for a while.
void NeverOpenedEditor(benchmark::State& state, const char* bundle) {
    const brisel::test::TestDesktop desktop;
    const auto dataHome = std::filesystem::temp_directory_path() / ("brisel-idle-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dataHome);
    for (auto _ : state) {
        const pid_t host = brisel::bench::startEditorHost(desktop.name(), dataHome.string(), bundle, 0, { "--open", "0", "--after", "8" });
        std::this_thread::sleep_for(neverOpenedLookAfter);
        const auto processes = allProcesses();
        long started = 0, pss = pssKilobytes(host);
        state.counters["host_pss_MB"] = static_cast<double>(pss) / 1024;
        for (const auto& [pid, times] : processes)
            if (descendsFrom(processes, pid, host)) {
                ++started;
                pss += pssKilobytes(pid);
            }
        brisel::bench::waitForEditorHost(host);
        state.SetIterationTime(std::chrono::duration<double>(neverOpenedLookAfter).count());
        state.counters["processes_started"] = static_cast<double>(started);
        state.counters["all_pss_MB"] = static_cast<double>(pss) / 1024;
    }
    std::filesystem::remove_all(dataHome);
}

BENCHMARK_CAPTURE(NeverOpenedEditor, instrument, BRISEL_INSTRUMENT_BUNDLE)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(NeverOpenedEditor, analyzer, BRISEL_ANALYZER_BUNDLE)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleOpenEditor, instrument, BRISEL_INSTRUMENT_BUNDLE)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleOpenEditor, analyzer, BRISEL_ANALYZER_BUNDLE)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(HiddenEditor, instrument, BRISEL_INSTRUMENT_BUNDLE)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(HiddenEditor, analyzer, BRISEL_ANALYZER_BUNDLE)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
