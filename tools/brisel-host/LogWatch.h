#pragma once
// Collects the error lines a plug-in writes to its edition's log file while the host watches: only the
// lines added after the watch began count.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace brisel::host {

// $XDG_DATA_HOME/Brisel/<edition>/logs/log.txt, the edition being the plug-in's name without "Brisel ".
juce::File editionLogFile(const juce::String& pluginName);

class LogWatch {
public:
    explicit LogWatch(juce::File logFile);

    std::vector<std::string> errorLines() const;   // lines of level error or critical, in order
    // The message of each new line (what follows its "[level] " prefix) that begins with the text.
    std::vector<std::string> messagesStartingWith(const std::string& text) const;

private:
    std::vector<juce::String> newLines() const;
    juce::File logFile;
    juce::int64 startSize;
};

} // namespace brisel::host
