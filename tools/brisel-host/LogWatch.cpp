#include "LogWatch.h"

namespace brisel::host {

juce::File editionLogFile(const juce::String& pluginName) {
    const auto dataHome = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    const auto base = dataHome.isNotEmpty() ? juce::File(dataHome)
                                            : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share");
    return base.getChildFile("Brisel").getChildFile(pluginName.fromFirstOccurrenceOf("Brisel ", false, false))
        .getChildFile("logs").getChildFile("log.txt");
}

LogWatch::LogWatch(juce::File logFile) : logFile(std::move(logFile)), startSize(this->logFile.getSize()) {}

std::vector<juce::String> LogWatch::newLines() const {
    juce::FileInputStream in(logFile);
    if (!in.openedOk())
        return {};
    // A file smaller than at the start was rotated meanwhile: all of it is new.
    if (in.getTotalLength() >= startSize)
        in.setPosition(startSize);
    std::vector<juce::String> lines;
    while (!in.isExhausted())
        lines.push_back(in.readNextLine());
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
