#pragma once
// The library's configuration arguments for programs that parse a command line (CLI11): the API
// environment as a hidden positional argument "api_env" in the group "Env", falling back to the
// environment variable BRISEL_API_ENV and then to "production". Values are the names and aliases of
// ApiEnv, matched exactly.

#include "service-core/client/ApiEnv.h"
#include "service-core/common/Error.h"

#include <CLI/App.hpp>

namespace service_core::config {

inline constexpr const char* api_env_argument = "api_env";
inline constexpr const char* api_env_variable = "BRISEL_API_ENV";

struct Env {
    client::ApiEnv api_env = client::ApiEnv::production;

    // Sets the command's description and adds the argument (with its default).
    static void add_args(CLI::App& command);
    // The same definition, for commands that update existing settings; never required.
    static void add_args_for_update(CLI::App& command);

    // Fails with "the following required argument was not provided: api_env" when the argument has no value.
    static Expected<Env> from_args(const CLI::App& command);
    // Takes the argument's value when the command defines it; otherwise leaves the settings as they are.
    Expected<void> update_from_args(const CLI::App& command);
};

} // namespace service_core::config
