#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace service_core::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "service-core-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, const std::string& bytes) const {
    const auto target = root / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << bytes;
    return target;
}

} // namespace service_core::testing
