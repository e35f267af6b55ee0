#pragma once
// Where a capture node writes its next file: a function answering the path of a new file each time. The
// processor's answers a new file in the user-audio folder; an empty one means "write nothing".

#include <filesystem>
#include <functional>

namespace brisel {

using CapturePathProvider = std::function<std::filesystem::path()>;

} // namespace brisel
