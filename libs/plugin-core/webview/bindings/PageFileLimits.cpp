#include "PageFileLimits.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace brisel::bindings {

namespace {

size_t sizeSetting(const char* variable, size_t fallback) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0')
        return fallback;
    size_t value = 0;
    const auto end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    return error == std::errc() && stop == end ? value : fallback;
}

} // namespace

size_t maxFileDataBytes() {
    return sizeSetting("BRISEL_MAX_FILE_DATA_BYTES", size_t { 512 } * 1024 * 1024);
}

size_t maxListedEntries() {
    return sizeSetting("BRISEL_MAX_LISTED_FILES", 100000);
}

} // namespace brisel::bindings
