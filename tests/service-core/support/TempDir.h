#pragma once
// A folder of the test's own below the temporary folder, removed with everything in it at the end.

#include <filesystem>
#include <string>

namespace service_core::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return root; }
    // Writes a file (creating its folders) and gives its path.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& bytes) const;

private:
    std::filesystem::path root;
};

} // namespace service_core::testing
