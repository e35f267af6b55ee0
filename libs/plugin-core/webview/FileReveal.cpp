#include "FileReveal.h"

#include "DetachedProcess.h"

#include <cctype>
#include <cstdio>

namespace brisel {

namespace {

constexpr const char* busCallTimeoutSeconds = "5";

bool openFolder(const juce::File& folder) {
    return startDetached({ "xdg-open", folder.getFullPathName().toStdString() });
}

} // namespace

std::string fileUri(const juce::File& file) {
    std::string uri = "file://";
    for (unsigned char c : file.getFullPathName().toStdString()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

bool revealInFileManager(const juce::File& file) {
    // The URI holds no quote or backslash, so it is a well-formed GVariant string as it stands.
    const auto items = "['" + fileUri(file) + "']";
    const auto folder = file.getParentDirectory();
    const bool started = startDetached({ "gdbus", "call", "--session", "--timeout", busCallTimeoutSeconds,
                                         "--dest", "org.freedesktop.FileManager1",
                                         "--object-path", "/org/freedesktop/FileManager1",
                                         "--method", "org.freedesktop.FileManager1.ShowItems", items, "" },
                                       [folder](int status) {
                                           if (status != 0)
                                               openFolder(folder);
                                       });
    return started || openFolder(folder);
}

} // namespace brisel
