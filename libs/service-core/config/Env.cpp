#include "Env.h"

// The whole library, so that this unit emits the vtables the App header refers to.
#include <CLI/CLI.hpp>
#include <CLI/Option.hpp>
#include <CLI/Validators.hpp>

namespace service_core::config {
namespace {

constexpr const char* description = "Common arguments for configuring the API environment";
constexpr const char* missing_api_env = "the following required argument was not provided: api_env";

std::string possible_values() {
    std::string text;
    for (const auto env : client::all_api_envs)
        text += (text.empty() ? "" : ", ") + std::string(client::api_env_name(env));
    return text;
}

void define(CLI::App& command) {
    command.description(description);
    command.footer("");
    CLI::Validator known_value(
        [](std::string& value) -> std::string {
            if (client::parse_api_env(value))
                return {};
            return "invalid value '" + value + "' for 'API_ENV' [possible values: " + possible_values() + "]";
        },
        "", "API_ENV");
    auto* group = command.add_option_group("Env");
    group->add_option(api_env_argument)
        ->type_name("API_ENV")
        ->expected(1)
        ->envname(api_env_variable)
        ->default_val(std::string(client::api_env_name(client::ApiEnv::production)))
        ->check(known_value)
        ->required(false)
        ->group("");   // hidden from the help output
}

const CLI::Option* find_argument(const CLI::App& command) {
    for (const CLI::App* group : command.get_subcommands({})) {
        if (group->get_name() != "Env")
            continue;
        if (const CLI::Option* option = group->get_option_no_throw(api_env_argument))
            return option;
    }
    return command.get_option_no_throw(api_env_argument);
}

Expected<client::ApiEnv> read_argument(const CLI::Option& option) {
    const std::string value = option.empty() ? option.get_default_str() : option.results().front();
    if (value.empty())
        return Error(missing_api_env);
    if (const auto env = client::parse_api_env(value))
        return *env;
    return Error("invalid value '" + value + "' for 'API_ENV' [possible values: " + possible_values() + "]");
}

} // namespace

void Env::add_args(CLI::App& command) { define(command); }

void Env::add_args_for_update(CLI::App& command) { define(command); }

Expected<Env> Env::from_args(const CLI::App& command) {
    const CLI::Option* option = find_argument(command);
    if (!option)
        return Error(missing_api_env);
    auto env = read_argument(*option);
    if (!env)
        return env.error();
    return Env { *env };
}

Expected<void> Env::update_from_args(const CLI::App& command) {
    const CLI::Option* option = find_argument(command);
    if (!option)
        return {};
    auto env = read_argument(*option);
    if (!env)
        return env.error();
    api_env = *env;
    return {};
}

} // namespace service_core::config
