#pragma once
// Stands small shell scripts in for the macOS tools (ioreg, mdfind, hdiutil): they live in a folder that
// is put first on PATH for the fixture's lifetime.

#include "TempDir.h"

#include <string>

namespace service_core::testing {

class FakeTools {
public:
    FakeTools();    // PATH becomes "<folder>:<old PATH>"
    ~FakeTools();   // PATH is restored

    // Writes an executable script `name` whose body follows "#!/bin/sh".
    void add(const std::string& name, const std::string& script_body) const;
    // A tool that prints `output` unchanged on standard output and exits with `status`.
    void add_printing(const std::string& name, const std::string& output, int status = 0) const;
    // Only the fake folder on PATH, so tools that are not faked cannot be found.
    void hide_system_tools() const;

    const std::filesystem::path& folder() const { return dir.path(); }

private:
    TempDir dir;
    std::string saved_path;
};

} // namespace service_core::testing
