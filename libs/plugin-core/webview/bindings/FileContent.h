#pragma once
// Writes the page's Base64 file content so that a file is always either its old self or the whole new
// content: the bytes go to a temporary file beside the target, which is renamed over the target only
// when everything decoded and was written. Whatever was at the target (a file, a link, a FIFO) is
// replaced as one directory entry, never opened; a folder there is left alone and the write fails.

#include <juce_core/juce_core.h>

#include <string_view>

namespace brisel::bindings {

enum class WriteOutcome {
    written,
    tooLarge,        // above maxFileDataBytes (PageFileLimits.h); nothing was touched
    invalidData,     // not standard Base64 (the temporary file is gone again)
    cannotWrite,     // the folder is missing or not writable, or a folder is in the way
};

WriteOutcome writeBase64FileWhole(const juce::File& target, std::string_view base64);

// Makes the target's missing parent folders, then writes it as above.
WriteOutcome writeBase64FileWholeCreatingFolders(const juce::File& target, std::string_view base64);

} // namespace brisel::bindings
