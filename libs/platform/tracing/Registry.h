#pragma once
// The subscriber most processes install: a level filter in front of a stack of layers, each of which
// sees every record that passes the filter, in the order the layers were added.

#include "Tracing.h"

namespace tracing {

class Layer {
public:
    virtual ~Layer() = default;
    virtual void onEvent(const Event& event) = 0;
};

class LevelFilter {
public:
    explicit LevelFilter(Level mostDetailed) : mostDetailed(mostDetailed) {}
    bool accepts(Level level) const { return static_cast<int>(level) <= static_cast<int>(mostDetailed); }

    // Accepts "error" ... "trace" in any letter case, and the numbers 1 (error) to 5 (trace).
    static std::optional<LevelFilter> parse(std::string_view text);

    Level level() const { return mostDetailed; }

private:
    Level mostDetailed;
};

class Registry final : public Subscriber {
public:
    Registry& with(LevelFilter filter);
    Registry& with(std::unique_ptr<Layer> layer);

    bool enabled(Level level) const override;
    void event(const Event& event) override;

private:
    std::optional<LevelFilter> filter;
    std::vector<std::unique_ptr<Layer>> layers;
};

} // namespace tracing
