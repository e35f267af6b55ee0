#include "tracing/Registry.h"

#include <gtest/gtest.h>

namespace {

struct Recorder final : tracing::Layer {
    std::vector<std::string>* lines;
    explicit Recorder(std::vector<std::string>* out) : lines(out) {}
    void onEvent(const tracing::Event& event) override {
        std::string line(event.target);
        for (const auto& field : event.fields)
            line += " " + field.name + "=" + tracing::debugFormat(field.value);
        lines->push_back(line);
    }
};

TEST(LevelFilter, ParsesNamesInAnyCaseAndNumbers) {
    struct Case { const char* text; std::optional<tracing::Level> level; };
    const Case cases[] = {
        { "TRACE", tracing::Level::trace }, { "trace", tracing::Level::trace }, { "5", tracing::Level::trace },
        { "Warn", tracing::Level::warn },   { "1", tracing::Level::error },     { "3", tracing::Level::info },
        { "verbose", std::nullopt },        { "", std::nullopt },               { "6", std::nullopt },
        { "0", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto filter = tracing::LevelFilter::parse(c.text);
        ASSERT_EQ(filter.has_value(), c.level.has_value()) << c.text;
        if (filter)
            EXPECT_EQ(filter->level(), *c.level) << c.text;
    }
}

TEST(DebugFormat, WritesEveryKindAsText) {
    struct Case { tracing::FieldValue value; const char* text; };
    const Case cases[] = {
        { std::string("a {} %s"), "a {} %s" },
        { std::int64_t { -42 }, "-42" },
        { std::uint64_t { 18446744073709551615ull }, "18446744073709551615" },
        { tracing::UInt128 { 1, 0 }, "18446744073709551616" },
        { tracing::Int128 { -1, 0xffffffffffffffffull }, "-1" },
        { 1.5, "1.5" },
        { true, "true" },
        { tracing::Bytes { { 1, 2, 255 } }, "[1, 2, 255]" },
        { tracing::ErrorValue { "boom" }, "boom" },
        { tracing::Arguments { "formatted 7" }, "formatted 7" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tracing::debugFormat(c.value), c.text);
}

TEST(Registry, PassesOnlyRecordsTheFilterAcceptsToEveryLayerInOrder) {
    std::vector<std::string> first, second;
    tracing::Registry registry;
    registry.with(tracing::LevelFilter(tracing::Level::warn))
        .with(std::make_unique<Recorder>(&first))
        .with(std::make_unique<Recorder>(&second));

    EXPECT_TRUE(registry.enabled(tracing::Level::error));
    EXPECT_FALSE(registry.enabled(tracing::Level::info));
    registry.event({ "t", tracing::Level::info, {} });
    registry.event({ "t", tracing::Level::warn, { { "message", std::string("w") } } });
    EXPECT_EQ(first, std::vector<std::string> { "t message=w" });
    EXPECT_EQ(second, first);
}

TEST(GlobalDefault, IsInstalledOnceAndReceivesRecordsWrittenAfterwards) {
    std::vector<std::string> lines;
    tracing::info("before", "lost");   // nothing installed yet: discarded

    auto registry = std::make_shared<tracing::Registry>();
    registry->with(tracing::LevelFilter(tracing::Level::info)).with(std::make_unique<Recorder>(&lines));
    ASSERT_TRUE(tracing::setGlobalDefault(registry));
    EXPECT_FALSE(tracing::setGlobalDefault(std::make_shared<tracing::Registry>()));

    tracing::info("svc", "hello");
    tracing::debug("svc", "filtered");
    tracing::event(tracing::Level::warn, "svc", std::vector<tracing::Field> {});
    EXPECT_EQ(lines, (std::vector<std::string> { "svc message=hello", "svc" }));
}

} // namespace
