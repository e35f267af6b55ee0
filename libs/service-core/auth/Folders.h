#pragma once
// The account module's folders. None is created here.
//  - application folder: macOS "~/Library/Application Support/com.brisel.brisel"; Linux the XDG data
//    folder ($XDG_DATA_HOME, else ~/.local/share) + "Brisel".
//  - plug-in install folder: macOS the program's path (its first argument) less six components; Linux
//    "~/.vst3".

#include <filesystem>
#include <optional>
#include <string_view>

namespace service_core::auth {

std::optional<std::filesystem::path> app_folder_path();
std::optional<std::filesystem::path> install_folder_path();

// The macOS form of install_folder_path: the path with its last six components removed one at a time
// (taken unchanged, not resolved); none when a step has no parent left or the text is empty.
std::optional<std::filesystem::path> install_folder_from_program_path(std::string_view program_path);

} // namespace service_core::auth
