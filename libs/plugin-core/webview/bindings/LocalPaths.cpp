#include "LocalPaths.h"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace brisel::bindings {

namespace {

namespace fs = std::filesystem;

bool isKernelFileSystem(const fs::path& real) {
    for (const char* root : { "/proc", "/sys", "/dev" }) {
        const auto relative = real.lexically_relative(root);
        if (!relative.empty() && *relative.begin() != "..")
            return true;
    }
    return false;
}

} // namespace

std::optional<juce::File> userReadableLocalPath(const std::string& text, LocalEntry allowed) {
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos)
        return std::nullopt;
    std::error_code error;
    const auto real = fs::canonical(fs::path(text), error);
    if (error || isKernelFileSystem(real))
        return std::nullopt;
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0)
        return std::nullopt;
    const bool kindAllowed = S_ISREG(info.st_mode) || (allowed == LocalEntry::regularFileOrFolder && S_ISDIR(info.st_mode));
    if (!kindAllowed || ::access(real.c_str(), R_OK) != 0)
        return std::nullopt;
    return juce::File(juce::String(real.string()));
}

} // namespace brisel::bindings
