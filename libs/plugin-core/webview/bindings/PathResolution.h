#pragma once
// Turns a path text from the page into a file strictly inside a base folder, or refuses it. The text is
// normalised lexically first ("." and ".." resolved, repeated "/" dropped), so the answer names exactly
// the place that was checked; then both the base folder and the existing part of the candidate are
// compared by their real (link-resolved) paths, so a link inside the base cannot lead out of it while a
// base folder that is itself a link still works. Comparison is case-sensitive, as Linux file systems are.
// Nothing needs to exist and nothing is created (except the user-audio folder by its own lookup).

#include "../../nodes/Result.h"

#include <juce_core/juce_core.h>

#include <string>

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

inline constexpr const char* invalidFilePath = "Invalid file path";

// An absolute text ("/..." or "~/...") is taken as it is; anything else is relative to base. The base
// folder itself is never an answer.
Result<juce::File> resolvePathInside(const std::string& path, const juce::File& base);
Result<juce::File> resolveBaseDirectoryPath(const std::string& path, int id, const IntegrationAudioProcessor& processor);
// A file the page wants read (audio the user may keep anywhere): an absolute text ("/..." or "~/...")
// names that file, normalised; anything else is taken inside the user files folder, as above. Which files
// may then be read is RegularFile's rule, applied when reading.
Result<juce::File> resolveFileToRead(const std::string& path, const IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
