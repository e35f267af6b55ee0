#pragma once
// Whole-file reads for the small files the library looks at (property lists, machine identity).

#include "Error.h"

#include <filesystem>
#include <string>

namespace service_core {

// The file's bytes, or the operating system's error unchanged.
Expected<std::string> read_whole_file(const std::filesystem::path& path);

} // namespace service_core
