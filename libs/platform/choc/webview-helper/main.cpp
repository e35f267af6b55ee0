// brisel-webview-helper: shows the plug-in's web view in a process of its own. Started by the plug-in
// with its end of a private socket as a descriptor; ends when the plug-in closes that socket. Never reads
// standard input.

#include "HelperEnvironment.h"
#include "HelperView.h"
#include "PluginLink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* usage = "usage: brisel-webview-helper --socket-fd N (started by the plug-in)\n";

int socketFromArguments(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--socket-fd") != 0)
        return -1;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != '\0' || fd < 3 || fd > 1024)
        return -1;
    return fcntl(static_cast<int>(fd), F_GETFD) == -1 ? -1 : static_cast<int>(fd);
}

// Whatever else the host left open is not the helper's; standard descriptors that the host closed are
// filled with /dev/null so that nothing lands on the socket by accident.
void tidyDescriptors(int socket) {
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDWR);
    if (socket > 3)
        close_range(3, static_cast<unsigned>(socket) - 1, 0);
    close_range(static_cast<unsigned>(socket) + 1, ~0u, 0);
    // WebKit's own processes must not hold the socket open after the helper has gone.
    fcntl(socket, F_SETFD, FD_CLOEXEC);
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
}

} // namespace

int main(int argc, char** argv) {
    const int socket = socketFromArguments(argc, argv);
    if (socket < 0) {
        std::fputs(usage, stderr);
        return 2;
    }
    tidyDescriptors(socket);

    choc::ui::helper::prepareEnvironment();

    // GtkPlug is X11's embedding; under Wayland the host's windows are X11 clients too.
    gdk_set_allowed_backends("x11");
    int gtkArgc = 1;
    if (!gtk_init_check(&gtkArgc, &argv)) {
        std::fputs("brisel-webview-helper: cannot open the X display\n", stderr);
        return 1;
    }

    std::unique_ptr<choc::ui::helper::HelperView> view;
    choc::ui::helper::PluginLink link(
        socket, [&view](choc::ui::helper::Frame&& frame) { view->handle(std::move(frame)); }, [] { gtk_main_quit(); });
    view = std::make_unique<choc::ui::helper::HelperView>(link);
    gtk_main();
    const int status = view->exitStatus();
    view.reset();
    // Without the libraries' exit handlers: the plug-in is waiting to reap this process.
    std::fflush(stderr);
    std::_Exit(status);
}
