#pragma once
// Whole-file reads for the small files the library looks at (property lists, machine identity), and the
// user's home folder.

#include "Error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace service_core {

// The file's bytes, or the operating system's error unchanged.
Expected<std::string> read_whole_file(const std::filesystem::path& path);

// $HOME when set, else the password database's entry for this user; none when neither names a folder.
std::optional<std::filesystem::path> home_directory();

} // namespace service_core
