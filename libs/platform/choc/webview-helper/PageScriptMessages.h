#pragma once
// What the helper and its extension in WebKit's web process say to each other through WebKit's user
// messages. Once a page's extension is ready, the helper hands it the plug-in's socket for that page, and
// the plug-in writes the page's scripts straight to it as evaluate frames: the web process's main loop
// runs each one as it arrives, with no answer going back. That spares the helper, and WebKit's round trip
// with its wake-ups in both processes, on every one of the plug-in's many small calls.

namespace choc::ui::helper::pagescripts {

// Where the extension lies, beside the helper's executable.
inline constexpr const char* extensionFolder = "web-extensions";
// page to view, once per page: the extension is loaded and listens for its socket (the helper asks the
// plug-in for one)
inline constexpr const char* readyMessage = "brisel-page-scripts-ready";
// view to page: the page's end of a new socket from the plug-in, the only descriptor of the message's list
inline constexpr const char* socketMessage = "brisel-page-scripts-socket";

} // namespace choc::ui::helper::pagescripts
