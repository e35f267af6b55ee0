#include "Tracing.h"

#include <atomic>
#include <mutex>

namespace tracing {

namespace {

// Written once, read on every record from any thread: the pointer itself is published through an atomic
// flag so readers take no lock.
std::shared_ptr<Subscriber> globalSubscriber;
std::atomic<bool> installed { false };
std::mutex installLock;

Subscriber* current() {
    return installed.load(std::memory_order_acquire) ? globalSubscriber.get() : nullptr;
}

std::string toDecimal128(std::uint64_t high, std::uint64_t low) {
    // Decimal of a 128-bit value: repeated division of the two halves by 10.
    if (high == 0)
        return std::to_string(low);
    std::string digits;
    while (high != 0 || low != 0) {
        const unsigned __int128 value = (static_cast<unsigned __int128>(high) << 64) | low;
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        const unsigned __int128 rest = value / 10;
        high = static_cast<std::uint64_t>(rest >> 64);
        low = static_cast<std::uint64_t>(rest);
    }
    return digits;
}

} // namespace

std::string_view levelName(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "TRACE";
}

std::string debugFormat(const FieldValue& value) {
    struct Visitor {
        std::string operator()(const std::string& text) const { return text; }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        std::string operator()(std::uint64_t number) const { return std::to_string(number); }
        std::string operator()(const Int128& number) const {
            if (number.high >= 0)
                return toDecimal128(static_cast<std::uint64_t>(number.high), number.low);
            // two's complement negation of the 128-bit value
            const std::uint64_t low = ~number.low + 1;
            const std::uint64_t high = ~static_cast<std::uint64_t>(number.high) + (low == 0 ? 1 : 0);
            return "-" + toDecimal128(high, low);
        }
        std::string operator()(const UInt128& number) const { return toDecimal128(number.high, number.low); }
        std::string operator()(double number) const {
            std::string text = std::to_string(number);
            while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.')
                text.pop_back();
            return text;
        }
        std::string operator()(bool flag) const { return flag ? "true" : "false"; }
        std::string operator()(const Bytes& bytes) const {
            std::string text = "[";
            for (size_t i = 0; i < bytes.data.size(); ++i)
                text += (i ? ", " : "") + std::to_string(bytes.data[i]);
            return text + "]";
        }
        std::string operator()(const ErrorValue& error) const { return error.message; }
        std::string operator()(const Arguments& arguments) const { return arguments.formatted; }
    };
    return std::visit(Visitor {}, value);
}

bool setGlobalDefault(std::shared_ptr<Subscriber> subscriber) {
    std::lock_guard lock(installLock);
    if (installed.load(std::memory_order_relaxed) || subscriber == nullptr)
        return false;
    globalSubscriber = std::move(subscriber);
    installed.store(true, std::memory_order_release);
    return true;
}

bool enabled(Level level) {
    auto* subscriber = current();
    return subscriber != nullptr && subscriber->enabled(level);
}

void dispatch(const Event& event) {
    if (auto* subscriber = current(); subscriber != nullptr && subscriber->enabled(event.level))
        subscriber->event(event);
}

void event(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level))
        return;
    dispatch(Event { target, level, { Field { "message", Arguments { std::string(message) } } } });
}

void event(Level level, std::string_view target, std::vector<Field> fields) {
    if (!enabled(level))
        return;
    dispatch(Event { target, level, std::move(fields) });
}

Span::Span(Level level, std::string_view target, std::string_view name, const std::vector<Field>& fields)
    : level(level), target(target) {
    if (!enabled(level))
        return;
    label = std::string(name) + "{";
    for (size_t i = 0; i < fields.size(); ++i)
        label += (i ? ", " : "") + fields[i].name + "=" + debugFormat(fields[i].value);
    label += "}";
    event(level, this->target, label + ": enter");
}

Span::~Span() {
    if (!label.empty())
        event(level, target, label + ": close");
}

} // namespace tracing
