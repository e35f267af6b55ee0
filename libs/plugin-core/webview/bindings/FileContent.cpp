#include "FileContent.h"

#include "PageFileLimits.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace brisel::bindings {

namespace {

constexpr int outputBufferBytes = 16384;

constexpr size_t decodeChunkChars = 65536;   // whole groups of four, so chunks decode as the whole would

// JUCE's decoder reads a NUL-terminated text: the content goes through it in chunks, and a NUL inside
// (which would end the text early and pass as complete) is bad data.
bool decodeInto(juce::OutputStream& out, std::string_view base64) {
    if (std::memchr(base64.data(), '\0', base64.size()) != nullptr)
        return false;
    std::string chunk;
    for (size_t start = 0; start < base64.size(); start += decodeChunkChars) {
        chunk.assign(base64.substr(start, decodeChunkChars));
        if (!juce::Base64::convertFromBase64(out, juce::StringRef(chunk.c_str())))
            return false;
    }
    return true;
}

} // namespace

WriteOutcome writeBase64FileWhole(const juce::File& target, std::string_view base64) {
    if (base64.size() > maxFileDataBytes())
        return WriteOutcome::tooLarge;
    if (target.isDirectory() || !target.getParentDirectory().isDirectory())
        return WriteOutcome::cannotWrite;

    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temporary.getFile(), outputBufferBytes);
        if (!out.openedOk())
            return WriteOutcome::cannotWrite;
        if (!decodeInto(out, base64))
            return WriteOutcome::invalidData;   // the temporary file goes with `temporary`
        out.flush();
        if (out.getStatus().failed())
            return WriteOutcome::cannotWrite;
    }
    // rename(2) swaps the entry: a link at the target is replaced, its own target untouched.
    return ::rename(temporary.getFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0
               ? WriteOutcome::written
               : WriteOutcome::cannotWrite;
}

WriteOutcome writeBase64FileWholeCreatingFolders(const juce::File& target, std::string_view base64) {
    if (base64.size() > maxFileDataBytes())
        return WriteOutcome::tooLarge;
    const auto parent = target.getParentDirectory();
    if (!parent.isDirectory() && parent.createDirectory().failed())
        return WriteOutcome::cannotWrite;
    return writeBase64FileWhole(target, base64);
}

} // namespace brisel::bindings
