#include "ExternalBrowser.h"

#include <juce_core/juce_core.h>

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace brisel {

bool openInExternalBrowser(const std::string& url) {
    const juce::URL parsed(url);
    const auto scheme = parsed.getScheme().toLowerCase();
    if ((scheme != "http" && scheme != "https") || parsed.getDomain().isEmpty())
        return false;

    char program[] = "xdg-open";
    std::string argument = url;
    char* argv[] = { program, argument.data(), nullptr };
    pid_t child = 0;
    if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    // The opener may take a while; its exit is collected off the calling thread.
    std::thread([child] {
        int status = 0;
        waitpid(child, &status, 0);
    }).detach();
    return true;
}

} // namespace brisel
