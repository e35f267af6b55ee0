/*
 * Each open makes a socket pair, sends one end to the page in a WebKit message and keeps the
 * other, where scripts go out as evaluate frames. A new open replaces the old pair. Once the
 * page's end is gone, sending refuses until the next open.
 */
#include "PageScriptChannel.h"

#include "PageScriptMessages.h"

#include <gio/gunixfdlist.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <sys/socket.h>
#include <unistd.h>

namespace choc::ui::helper {

PageScriptChannel::~PageScriptChannel() {
    close();
}

std::optional<std::string> PageScriptChannel::extensionFolder() {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    // An executable at /opt/app/helper gives /opt/app/web-extensions.
    const auto folder = self.parent_path() / pagescripts::extensionFolder;
    if (!std::filesystem::is_directory(folder, error))
        return std::nullopt;
    return folder.string();
}

void PageScriptChannel::open(WebKitWebView* view) {
    close();
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        std::fprintf(stderr, "brisel-webview-helper: cannot make the page's script socket: %s\n", std::strerror(errno));
        return;
    }
    GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&ends[1], 1);   // takes the page's end
    auto* message = webkit_user_message_new_with_fd_list(pagescripts::socketMessage, nullptr, descriptors);
    g_object_unref(descriptors);
    webkit_web_view_send_message_to_page(view, message, nullptr, nullptr, nullptr);
    socket = ends[0];
    linkOpen = true;
    // The closing callback runs inside the link's own methods, so it only clears the flag;
    // resetting the link there would destroy it mid-call.
    link = std::make_unique<PluginLink>(socket, [](Frame&&) {}, [this] { linkOpen = false; });
}

bool PageScriptChannel::send(const std::string& script) {
    return link && linkOpen && link->send(Frame::withText(FrameKind::evaluate, script));
}

void PageScriptChannel::close() {
    // The link goes first: its destructor removes the watches on the descriptor, whose number may
    // be reused once closed.
    link.reset();
    linkOpen = false;
    if (socket >= 0)
        ::close(socket);
    socket = -1;
}

} // namespace choc::ui::helper
