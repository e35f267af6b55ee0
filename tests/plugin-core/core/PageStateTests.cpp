#include <plugin-core/core/CanonicalJson.h>
#include <plugin-core/core/PageState.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <random>

namespace {

using Json = nlohmann::json;

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The page's state as a tree of the library and as text, given the same updates: the same state, the
// same text sent to the page, the same errors with the same changes behind them.
struct Both {
    Json tree;
    brisel::PageState text;

    void restore(const std::string& json) {
        tree = Json::parse(json);
        text.replace(brisel::canonicalJson::of(json));
    }
    void push(const std::string& key, const std::string& json, const std::string& what) {
        std::string treeError, textError, treeSent, textSent;
        try {
            const auto parsed = Json::parse(json);
            if (tree.is_null())
                tree = Json::object();
            tree[key].update(parsed);
            treeSent = dumped({ { key, parsed } });
        } catch (const std::exception& e) {
            treeError = e.what();
        }
        try {
            textSent = text.push(key, json);
        } catch (const std::exception& e) {
            textError = e.what();
        }
        EXPECT_EQ(textError, treeError) << what;
        EXPECT_EQ(textSent, treeSent) << what;
        EXPECT_EQ(text.text(), dumped(tree)) << what;
    }
};

TEST(PageState, UpdatesMergeOneLevelAsTheLibrarysUpdateDoes) {
    struct Case { const char* state; const char* key; const char* value; };
    const Case cases[] = {
        { "null", "ui", R"({"zoom":2})" },
        { R"({"ui":{"zoom":1,"tab":"a"}})", "ui", R"({"zoom":2})" },          // {"ui":{"tab":"a","zoom":2}}
        { R"({"ui":{"zoom":{"a":1}}})", "ui", R"({"zoom":{"b":2}})" },        // one level: no deep merge
        { R"({"b":1,"d":2})", "c", R"({"x":[1,2]})" },                        // a new member in its sorted place
        { R"({"b":1})", "a", "{}" },
        { R"({"ui":null})", "ui", R"({"a":1})" },
        { "null", "ui", "5" },                                                 // 312: an empty member is left
        { R"({"ui":{"a":1}})", "ui", "[1]" },
        { R"({"ui":5})", "ui", R"({"a":1})" },                                 // 312: the member is no object
        { "[1,2]", "ui", R"({"a":1})" },                                       // 305: the state is no object
        { "\"text\"", "ui", R"({"a":1})" },
        { "true", "ui", R"({"a":1})" },
        { "3.5", "ui", R"({"a":1})" },
        { R"({"\u00e9":{"a":1}})", "é", R"({"b":2})" },                        // names compared decoded
        { R"({"a":{}})", "a\xff", R"({"b":2})" },                              // a name that is not UTF-8
    };
    for (const auto& c : cases) {
        Both both;
        both.restore(c.state);
        both.push(c.key, c.value, std::string(c.state) + " + " + c.key + ": " + c.value);
    }
}

TEST(PageState, RandomUpdateSequencesKeepTextAndTreeAlike) {
    std::mt19937 random(17122026);
    const char* names[] = { "a", "b", "c", "\\u0061", "é" };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        switch (random() % (depth > 2 ? 3 : 6)) {
        case 0: return "1";
        case 1: return "null";
        case 2: return "\"s\"";
        case 3: return "[1,{\"b\":2,\"a\":1}]";
        default: {
            std::string text = "{";
            for (unsigned i = 0, n = random() % 4; i < n; ++i)
                text += (i ? "," : "") + std::string("\"") + names[random() % std::size(names)] + "\":" + value(depth + 1);
            return text + "}";
        }
        }
    };
    const char* keys[] = { "a", "b", "é", "z" };
    for (int i = 0; i < 3000; ++i) {
        Both both;
        if (random() % 3)
            both.restore(value(0));
        for (int step = 0; step < 4; ++step) {
            const std::string key = keys[random() % std::size(keys)];
            const auto json = value(1);
            both.push(key, json, key + ": " + json);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

} // namespace
