#pragma once
// The one place every part of the plug-in writes diagnostics to: the console (standard error) and a
// rotating "log.txt".
// One logger per process; the first initialize decides its folder, later ones change nothing. Texts are
// written as they are (never used as format strings); before initialize they are dropped. Not for the
// audio thread: the sinks lock.

#include <atomic>
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace brisel {

class Log {
public:
    static void initialize(std::string_view folderPath);

    static void trace(std::string_view text);
    static void debug(std::string_view text);
    static void info(std::string_view text);
    static void warn(std::string_view text);
    static void error(std::string_view text);

    static std::unique_ptr<spdlog::logger> logger;

    struct ExitGuard;

private:
    static void write(int level, std::string_view text);
    static std::atomic<spdlog::logger*> current;   // readers on any thread see the logger once it is set
};

} // namespace brisel
