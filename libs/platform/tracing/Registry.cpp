#include "Registry.h"

#include <cctype>

namespace tracing {

std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
    std::string lower;
    for (char c : text)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::pair<const char*, Level> names[] = {
        { "error", Level::error }, { "warn", Level::warn },   { "info", Level::info },
        { "debug", Level::debug }, { "trace", Level::trace }, { "1", Level::error },
        { "2", Level::warn },      { "3", Level::info },      { "4", Level::debug },
        { "5", Level::trace },
    };
    for (const auto& [name, level] : names)
        if (lower == name)
            return LevelFilter(level);
    return std::nullopt;
}

Registry& Registry::with(LevelFilter newFilter) {
    filter = newFilter;
    return *this;
}

Registry& Registry::with(std::unique_ptr<Layer> layer) {
    layers.push_back(std::move(layer));
    return *this;
}

bool Registry::enabled(Level level) const {
    return !filter || filter->accepts(level);
}

void Registry::event(const Event& event) {
    if (!enabled(event.level))
        return;
    for (auto& layer : layers)
        layer->onEvent(event);
}

} // namespace tracing
