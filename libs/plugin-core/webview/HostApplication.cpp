#include "HostApplication.h"

#include <cctype>

namespace brisel {

std::optional<juce::File> findHostApplicationPath() {
    const auto executable = juce::File::getSpecialLocation(juce::File::hostApplicationPath);
    if (executable == juce::File() || !executable.existsAsFile())
        return std::nullopt;
    return executable;
}

std::string hostApplicationName(const juce::File& executable) {
    const auto name = executable.getFileName().toStdString();
    const auto dash = name.rfind('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 >= name.size()
        || !std::isdigit(static_cast<unsigned char>(name[dash + 1])))
        return name;
    return name.substr(0, dash) + " " + name.substr(dash + 1);
}

} // namespace brisel
