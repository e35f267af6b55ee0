#pragma once
// How much the page may hand the file functions at once. Settings from the environment, read at each
// call, so that a user or a test can lower them; a value that is not a whole number keeps the default.

#include <cstddef>

namespace brisel::bindings {

// The largest Base64 text one file may arrive as: $BRISEL_MAX_FILE_DATA_BYTES, default 512 MiB.
size_t maxFileDataBytes();
// The most folder entries one listing reads: $BRISEL_MAX_LISTED_FILES, default 100,000.
size_t maxListedEntries();

} // namespace brisel::bindings
