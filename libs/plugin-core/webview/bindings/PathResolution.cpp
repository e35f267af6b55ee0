#include "PathResolution.h"

#include "BaseFolders.h"

#include <climits>
#include <filesystem>
#include <optional>

namespace brisel::bindings {

namespace {

namespace fs = std::filesystem;

constexpr size_t maxComponentLength = NAME_MAX;
constexpr size_t maxPathLength = PATH_MAX - 1;

// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF. Checked before
// anything else because juce::File decodes the text, and an overlong "\xC0\xAE" would become a "." there
// after the byte checks below had passed it.
bool isWellFormedUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned lead = bytes[i];
        size_t length = 1;
        unsigned low = 0x80, high = 0xBF;   // the range of the second byte
        if (lead < 0x80) { ++i; continue; }
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;            // overlong
            if (lead == 0xED) high = 0x9F;           // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;            // overlong
            if (lead == 0xF4) high = 0x8F;           // above U+10FFFF
        } else
            return false;
        if (i + length > size || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k < length; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

fs::path normalised(const fs::path& p) {
    auto n = p.lexically_normal();
    if (!n.has_filename() && n != n.root_path())
        n = n.parent_path();   // "a/b/" names "a/b"
    return n;
}

bool strictlyBelow(const fs::path& candidate, const fs::path& base) {
    auto c = candidate.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++c)
        if (c == candidate.end() || *c != *b)
            return false;
    return c != candidate.end();
}

// The real path of p's longest existing part (a link counts as existing, even a dangling one) followed
// by the part that does not exist yet. Nothing when a link cannot be resolved.
std::optional<fs::path> realPath(const fs::path& p) {
    std::error_code ec;
    fs::path existing = p;
    fs::path rest;
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing != existing.root_path()) {
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    auto real = fs::canonical(existing, ec);
    if (ec)
        return std::nullopt;
    return rest.empty() ? real : real / rest;
}

std::optional<fs::path> candidateFor(const std::string& path, const fs::path& base) {
    if (path.front() == '/')
        return fs::path(path);
    if (path.front() == '~') {
        if (path.size() > 1 && path[1] != '/')
            return std::nullopt;   // another user's home folder
        const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getFullPathName();
        return fs::path(home.toStdString()) / fs::path(path.substr(path.size() > 1 ? 2 : 1));
    }
    return base / fs::path(path);
}

} // namespace

Result<juce::File> resolvePathInside(const std::string& path, const juce::File& base) {
    using R = Result<juce::File>;
    if (path.empty() || path.find('\0') != std::string::npos || path.size() > maxPathLength || !isWellFormedUtf8(path))
        return R::failure(invalidFilePath);
    const auto basePath = normalised(fs::path(base.getFullPathName().toStdString()));
    const auto raw = candidateFor(path, basePath);
    if (!raw)
        return R::failure(invalidFilePath);
    const auto candidate = normalised(*raw);
    if (candidate.native().size() > maxPathLength || !strictlyBelow(candidate, basePath))
        return R::failure(invalidFilePath);
    for (const auto& component : candidate)
        if (component.native().size() > maxComponentLength)
            return R::failure(invalidFilePath);

    const auto realBase = realPath(basePath);
    const auto realCandidate = realPath(candidate);
    if (!realBase || !realCandidate || !strictlyBelow(*realCandidate, *realBase))
        return R::failure(invalidFilePath);
    return R::success(juce::File(juce::String(candidate.string())));
}

Result<juce::File> resolveBaseDirectoryPath(const std::string& path, int id, const IntegrationAudioProcessor& processor) {
    return resolvePathInside(path, baseDirectory(id, processor));
}

Result<juce::File> resolveFileToRead(const std::string& path, const IntegrationAudioProcessor& processor) {
    using R = Result<juce::File>;
    const auto userFiles = baseDirectory(UserFilesDirectory, processor);
    if (path.empty() || (path.front() != '/' && path.front() != '~'))
        return resolvePathInside(path, userFiles);
    if (path.find('\0') != std::string::npos || path.size() > maxPathLength || !isWellFormedUtf8(path))
        return R::failure(invalidFilePath);
    const auto raw = candidateFor(path, fs::path(userFiles.getFullPathName().toStdString()));
    if (!raw)
        return R::failure(invalidFilePath);
    const auto candidate = normalised(*raw);
    if (candidate == candidate.root_path() || candidate.native().size() > maxPathLength)
        return R::failure(invalidFilePath);
    return R::success(juce::File(juce::String(candidate.string())));
}

} // namespace brisel::bindings
