#include "ExternalBrowser.h"

#include "DetachedProcess.h"

#include <juce_core/juce_core.h>

namespace brisel {

bool openInExternalBrowser(const std::string& url) {
    const juce::URL parsed(url);
    const auto scheme = parsed.getScheme().toLowerCase();
    if ((scheme != "http" && scheme != "https") || parsed.getDomain().isEmpty())
        return false;

    return startDetached({ "xdg-open", url });
}

} // namespace brisel
