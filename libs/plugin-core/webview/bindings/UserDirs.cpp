#include "UserDirs.h"

#include "../../core/RegularFile.h"

namespace brisel::bindings {

namespace {

constexpr size_t maxUserDirsBytes = 64 * 1024;   // a few lines; anything larger is not this file

juce::File userDirsFile(const juce::File& home) {
    const auto config = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    const auto folder = juce::File::isAbsolutePath(config) ? juce::File(config) : home.getChildFile(".config");
    return folder.getChildFile("user-dirs.dirs");
}

// One line: optional blanks, the key, optional blanks, "=", optional blanks, then a quoted value that
// begins with "$HOME" (followed by "/" or nothing) or with "/". Other lines (comments included) name nothing.
std::optional<juce::File> entryOfLine(std::string_view line, std::string_view key, const juce::File& home) {
    auto skipBlanks = [&line] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
    };
    skipBlanks();
    if (line.substr(0, key.size()) != key)
        return std::nullopt;
    line.remove_prefix(key.size());
    skipBlanks();
    if (line.empty() || line.front() != '=')
        return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    if (line.empty() || line.front() != '"')
        return std::nullopt;
    line.remove_prefix(1);

    constexpr std::string_view homePrefix = "$HOME";
    bool relativeToHome = false;
    if (line.substr(0, homePrefix.size()) == homePrefix &&
        (line.size() == homePrefix.size() || line[homePrefix.size()] == '/' || line[homePrefix.size()] == '"')) {
        relativeToHome = true;
        line.remove_prefix(homePrefix.size());
    } else if (line.empty() || line.front() != '/') {
        return std::nullopt;
    }

    std::string path;
    bool closed = false;
    for (size_t i = 0; i < line.size() && !closed; ++i) {
        if (line[i] == '"')
            closed = true;
        else if (line[i] == '\\' && i + 1 < line.size())
            path += line[++i];
        else
            path += line[i];
    }
    if (!closed)
        return std::nullopt;
    const auto text = juce::String::fromUTF8(path.data(), static_cast<int>(path.size()));
    if (!relativeToHome)
        return juce::File(text);
    return text.isEmpty() || text == "/" ? home : home.getChildFile(text.substring(1));
}

} // namespace

std::optional<juce::File> userDirsEntry(std::string_view key, const juce::File& home) {
    const auto bytes = readRegularFile(userDirsFile(home).getFullPathName().toStdString(), maxUserDirsBytes);
    if (!bytes)
        return std::nullopt;
    const std::string_view text(static_cast<const char*>(bytes->getData()), bytes->getSize());
    std::optional<juce::File> found;
    for (size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (auto entry = entryOfLine(text.substr(start, end - start), key, home))
            found = std::move(entry);
        start = end + 1;
    }
    return found;
}

} // namespace brisel::bindings
