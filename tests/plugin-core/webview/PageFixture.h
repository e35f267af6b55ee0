#pragma once
// A processor with a live test view into which the forty page functions were bound, and a call that
// collects the page's answer as JSON.

#include "../core/ProcessorFixture.h"

#include <TestWebView.h>

#include <choc/value/Json.h>

#include <gtest/gtest.h>

namespace brisel::test {

struct Answer {
    std::string value;   // as JSON
    std::string error;
    bool answered = false;
};

struct PageFixture : ProcessorFixture {
    choc::ui::WebView* view = nullptr;
    std::function<void()> disconnect;

    explicit PageFixture(ProcessorOptions options = {}) : ProcessorFixture(std::move(options)) {
        disconnect = processor->listenToWebViewReady([this](choc::ui::WebView& v) { view = &v; });
        processor->createWebViewIfNeeded();
    }
    ~PageFixture() { disconnect(); }

    Answer call(const std::string& name, const std::string& argumentsJson = "[]") { return *start(name, argumentsJson); }

    // The answer of a function that may answer later, once the message thread has run.
    std::shared_ptr<Answer> start(const std::string& name, const std::string& argumentsJson) {
        auto answer = std::make_shared<Answer>();
        auto& bindings = choc::ui::WebViewAccess::state(*view).bindings;
        const auto found = bindings.find(name);
        EXPECT_NE(found, bindings.end()) << name;
        found->second(choc::json::parse(argumentsJson), [answer](choc::value::Value value, std::string error) {
            EXPECT_FALSE(answer->answered);
            *answer = { choc::json::toString(value), std::move(error), true };
        });
        return answer;
    }
};

} // namespace brisel::test
