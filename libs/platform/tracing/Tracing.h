#pragma once
// Structured logging for the updater and service libraries: code writes records (a target, a level and
// named fields) without knowing where they go; whoever owns the process installs one default subscriber
// that decides. Until a subscriber is installed, records are discarded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tracing {

// Ordered from least to most detailed, so a filter at a level lets through that level and those above it.
enum class Level { error = 1, warn, info, debug, trace };

std::string_view levelName(Level level);   // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// The kinds a field can hold. Text is taken as it is; every other kind is written with debugFormat.
struct Int128 { std::int64_t high; std::uint64_t low; };
struct UInt128 { std::uint64_t high; std::uint64_t low; };
struct Bytes { std::vector<std::uint8_t> data; };
struct ErrorValue { std::string message; };
struct Arguments { std::string formatted; };   // a message already formatted by the caller

using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, Int128, UInt128, double, bool,
                                Bytes, ErrorValue, Arguments>;

std::string debugFormat(const FieldValue& value);

struct Field {
    std::string name;
    FieldValue value;
};

struct Event {
    std::string_view target;   // by convention the writing module's path, e.g. "service_core::client"
    Level level;
    std::vector<Field> fields;
};

class Subscriber {
public:
    virtual ~Subscriber() = default;
    virtual bool enabled(Level level) const = 0;
    virtual void event(const Event& event) = 0;
};

// Installs the process-wide subscriber; answers false (and changes nothing) when one is already installed.
bool setGlobalDefault(std::shared_ptr<Subscriber> subscriber);

bool enabled(Level level);
void dispatch(const Event& event);

// Writes a record whose one field "message" holds the text; costs nothing when the level is filtered out.
void event(Level level, std::string_view target, std::string_view message);
void event(Level level, std::string_view target, std::vector<Field> fields);

inline void error(std::string_view target, std::string_view message) { event(Level::error, target, message); }
inline void warn(std::string_view target, std::string_view message) { event(Level::warn, target, message); }
inline void info(std::string_view target, std::string_view message) { event(Level::info, target, message); }
inline void debug(std::string_view target, std::string_view message) { event(Level::debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { event(Level::trace, target, message); }

// A named stretch of work, such as one operation with its arguments. Its start and its end are records of
// their own at the span's level, "<name>{field=value, ...}: enter" and "...: close"; records written in
// between stand on their own. Costs nothing when the level is filtered out.
class Span {
public:
    Span(Level level, std::string_view target, std::string_view name, const std::vector<Field>& fields = {});
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

private:
    Level level;
    std::string target;
    std::string label;   // empty when the level was filtered out
};

} // namespace tracing
