#include "Folders.h"

#include "service-core/common/Files.h"
#include "service-core/common/Utf8.h"

#include <cstdlib>
#include <vector>

#if defined(__APPLE__)
#include <crt_externs.h>
#endif

namespace service_core::auth {

std::optional<std::filesystem::path> app_folder_path() {
#if defined(__APPLE__)
    const auto home = home_directory();
    if (!home)
        return std::nullopt;
    return *home / "Library" / "Application Support" / "com.brisel.brisel";
#else
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && std::filesystem::path(data).is_absolute())
        return std::filesystem::path(data) / "Brisel";
    const auto home = home_directory();
    if (!home)
        return std::nullopt;
    return *home / ".local" / "share" / "Brisel";
#endif
}

std::optional<std::filesystem::path> install_folder_path() {
#if defined(__APPLE__)
    char** arguments = *_NSGetArgv();
    if (!arguments || !arguments[0] || !is_valid_utf8(arguments[0]))
        return std::nullopt;
    return install_folder_from_program_path(arguments[0]);
#else
    const auto home = home_directory();
    if (!home)
        return std::nullopt;
    return *home / ".vst3";
#endif
}

std::optional<std::filesystem::path> install_folder_from_program_path(std::string_view program_path) {
    constexpr size_t removed_components = 6;
    const std::filesystem::path path(program_path);
    std::vector<std::filesystem::path> components;
    for (const auto& component : path.relative_path()) {
        if (!component.empty() && component != ".")
            components.push_back(component);
    }
    if (program_path.empty() || components.size() < removed_components)
        return std::nullopt;
    std::filesystem::path folder = path.root_path();
    for (size_t i = 0; i + removed_components < components.size(); ++i)
        folder /= components[i];
    return folder;
}

} // namespace service_core::auth
