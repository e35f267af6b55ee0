#include "service-core/config/Env.h"

#include <CLI/CLI.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace service_core::config {
namespace {

using client::ApiEnv;

// Parses the words after the program name with the Env arguments; gives the environment or the error text.
std::string parse(std::vector<std::string> words, const char* variable = nullptr) {
    if (variable)
        ::setenv(api_env_variable, variable, 1);
    else
        ::unsetenv(api_env_variable);
    CLI::App command("tool");
    Env::add_args(command);
    std::vector<const char*> argv { "tool" };
    for (const auto& word : words)
        argv.push_back(word.c_str());
    std::string answer;
    try {
        command.parse(static_cast<int>(argv.size()), argv.data());
        const auto env = Env::from_args(command);
        answer = env ? std::string(client::api_env_name(env->api_env)) : "error: " + env.error().message;
    } catch (const CLI::ParseError& failure) {
        answer = std::string("parse error: ") + failure.what();
    }
    ::unsetenv(api_env_variable);
    return answer;
}

TEST(Env, ChoosesTheEnvironmentByArgumentThenVariableThenProduction) {
    EXPECT_EQ(parse({}), "production");
    EXPECT_EQ(parse({ "l" }), "local");
    EXPECT_EQ(parse({ "s" }), "staging");
    EXPECT_EQ(parse({ "p" }), "production");
    EXPECT_EQ(parse({}, "staging"), "staging");
    EXPECT_EQ(parse({ "local" }, "staging"), "local");
    EXPECT_NE(parse({ "LOCAL" }).find("parse error: "), std::string::npos);
    EXPECT_NE(parse({ "LOCAL" }).find("possible values: local, staging, production"), std::string::npos);
    EXPECT_NE(parse({}, "Production").find("parse error: "), std::string::npos);
}

TEST(Env, DescribesTheCommandAndHidesTheArgument) {
    CLI::App command("tool");
    Env::add_args(command);
    EXPECT_EQ(command.get_description(), "Common arguments for configuring the API environment");
    EXPECT_EQ(command.help().find("API_ENV"), std::string::npos);
}

TEST(Env, UpdatingTakesTheArgumentOnlyWhenTheCommandDefinesIt) {
    Env env { ApiEnv::local };
    CLI::App without("tool");
    EXPECT_TRUE(env.update_from_args(without).has_value());
    EXPECT_EQ(env.api_env, ApiEnv::local);
    const auto missing = Env::from_args(without);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "the following required argument was not provided: api_env");

    CLI::App with("tool");
    Env::add_args_for_update(with);
    const char* argv[] = { "tool", "s" };
    with.parse(2, argv);
    EXPECT_TRUE(env.update_from_args(with).has_value());
    EXPECT_EQ(env.api_env, ApiEnv::staging);
}

} // namespace
} // namespace service_core::config
