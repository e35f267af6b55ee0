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

std::vector<std::string> LogWatch::errorLines() const {
    juce::FileInputStream in(logFile);
    if (!in.openedOk())
        return {};
    // A file smaller than at the start was rotated meanwhile: all of it is new.
    if (in.getTotalLength() >= startSize)
        in.setPosition(startSize);
    std::vector<std::string> lines;
    while (!in.isExhausted()) {
        const auto line = in.readNextLine();
        if (line.contains("][error] ") || line.contains("][critical] "))
            lines.push_back(line.toStdString());
    }
    return lines;
}

} // namespace brisel::host
