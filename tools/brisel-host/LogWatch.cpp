#include "LogWatch.h"

#include <plugin-core/core/RegularFile.h>

namespace brisel::host {

namespace {

// The file rotates at 1 MiB; lines appended while another process held the folder's lock may pass it.
constexpr size_t maxLogBytes = size_t { 16 } << 20;

} // namespace

juce::File editionLogFile(const juce::String& pluginName) {
    const auto dataHome = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    const auto base = dataHome.isNotEmpty() ? juce::File(dataHome)
                                            : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return base.getChildFile("Brisel").getChildFile(pluginName.fromFirstOccurrenceOf("Brisel ", false, false))
        .getChildFile("logs").getChildFile("log.txt");
}

LogWatch::LogWatch(juce::File logFile) : logFile(std::move(logFile)), startSize(this->logFile.getSize()) {}

std::vector<juce::String> LogWatch::newLines() const {
    // Read as the plug-in writes it: only a regular file, so a FIFO at its name holds the host up no more
    // than the plug-in.
    const auto bytes = readRegularFile(logFile.getFullPathName().toStdString(), maxLogBytes);
    if (!bytes)
        return {};
    const auto size = static_cast<juce::int64>(bytes->getSize());
    // A file smaller than at the start was rotated meanwhile: all of it is new.
    const auto from = size >= startSize ? startSize : 0;
    const auto text = juce::String::fromUTF8(static_cast<const char*>(bytes->getData()) + from, static_cast<int>(size - from));
    std::vector<juce::String> lines;
    for (const auto& line : juce::StringArray::fromLines(text))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> LogWatch::errorLines() const {
    std::vector<std::string> lines;
    for (const auto& line : newLines())
        if (line.contains("][error] ") || line.contains("][critical] "))
            lines.push_back(line.toStdString());
    return lines;
}

std::vector<std::string> LogWatch::messagesStartingWith(const std::string& text) const {
    std::vector<std::string> messages;
    for (const auto& line : newLines()) {
        const auto message = line.fromFirstOccurrenceOf("] ", false, false);   // "[time][tid:N][level] message"
        if (message.startsWith(juce::String(text)))
            messages.push_back(message.toStdString());
    }
    return messages;
}

} // namespace brisel::host
