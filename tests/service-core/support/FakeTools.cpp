#include "FakeTools.h"

#include <cstdlib>

namespace service_core::testing {

FakeTools::FakeTools() {
    const char* path = std::getenv("PATH");
    saved_path = path ? path : "";
    ::setenv("PATH", (dir.path().string() + ":" + saved_path).c_str(), 1);
}

FakeTools::~FakeTools() { ::setenv("PATH", saved_path.c_str(), 1); }

void FakeTools::add(const std::string& name, const std::string& script_body) const {
    const auto script = dir.write(name, "#!/bin/sh\n" + script_body + "\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

void FakeTools::add_printing(const std::string& name, const std::string& output, int status) const {
    const auto data = dir.write(name + ".out", output);
    add(name, "cat '" + data.string() + "'\nexit " + std::to_string(status));
}

void FakeTools::hide_system_tools() const { ::setenv("PATH", dir.path().c_str(), 1); }

} // namespace service_core::testing
