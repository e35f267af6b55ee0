#pragma once
// Sets (or, given nothing, removes) an environment variable for one test and puts the old value back.

#include <cstdlib>
#include <optional>
#include <string>

namespace brisel::test {

struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const char* n, const std::optional<std::string>& value) : name(n) {
        if (const char* v = std::getenv(n))
            old = v;
        value ? setenv(n, value->c_str(), 1) : unsetenv(n);
    }
    ~ScopedEnv() { old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str()); }
};

} // namespace brisel::test
