#include "Log.h"

#include "SharedLogFile.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <mutex>

namespace brisel {

std::unique_ptr<spdlog::logger> Log::logger;
std::atomic<spdlog::logger*> Log::current { nullptr };

namespace {

constexpr const char* pattern = "[%D %T.%f][tid:%t][%l] %v";
constexpr size_t maxFileSize = 1048576;
constexpr size_t maxFiles = 3;

std::mutex initializeLock;   // instances may be constructed on different host threads

} // namespace

// Destroyed before the logger at exit, so that late writers find no logger instead of a dead one.
struct Log::ExitGuard {
    ~ExitGuard() { Log::current.store(nullptr, std::memory_order_release); }
};
static Log::ExitGuard exitGuard;

void Log::write(int level, std::string_view text) {
    if (auto* target = current.load(std::memory_order_acquire))
        target->log(static_cast<spdlog::level::level_enum>(level), spdlog::string_view_t(text.data(), text.size()));
}

void Log::initialize(std::string_view folderPath) {
    std::lock_guard lock(initializeLock);
    if (logger)
        return;

    // Standard error, not standard output: a host's own output is on standard output, and lines written
    // there from the plug-in's threads cut into the host's lines (a validator's summary came out with a
    // log line in the middle of it). Only info and above: a host that reads both streams as one still
    // got its lines cut by the debug lines that its own calls cause (a track name set again and again),
    // which the file keeps.
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_level(spdlog::level::info);
    console->set_pattern(pattern);
    std::vector<spdlog::sink_ptr> sinks { console };

    try {
        // Other processes may write to the same folder: the file rotates by its real size under their shared lock.
        auto file = std::make_shared<SharedLogFile>(std::string(folderPath), "log.txt", maxFileSize, maxFiles);
        file->set_pattern(pattern);
        file->set_level(spdlog::level::trace);
        sinks.push_back(file);
    } catch (const spdlog::spdlog_ex& e) {
        std::fprintf(stderr, "failed to create log file: %s\n", e.what());
    }

    logger = std::make_unique<spdlog::logger>("brisel-logger", sinks.begin(), sinks.end());
    logger->flush_on(spdlog::level::trace);
    logger->set_level(spdlog::level::trace);
    current.store(logger.get(), std::memory_order_release);
}

void Log::trace(std::string_view text) { write(static_cast<int>(spdlog::level::trace), text); }
void Log::debug(std::string_view text) { write(static_cast<int>(spdlog::level::debug), text); }
void Log::info(std::string_view text) { write(static_cast<int>(spdlog::level::info), text); }
void Log::warn(std::string_view text) { write(static_cast<int>(spdlog::level::warn), text); }
void Log::error(std::string_view text) { write(static_cast<int>(spdlog::level::err), text); }

} // namespace brisel
