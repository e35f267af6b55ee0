#pragma once
// Keys that the page hands back to the host. Once the page has the keyboard, the host's own shortcuts
// (the space bar's play and stop) no longer see a key: the web view's window gets them all. A host reads
// its shortcuts from its main window, so the key goes there, as that window would have received it had
// the page not taken the focus: the toplevel that holds the editor, or the window that toplevel is
// transient for where it is one (Ardour's plug-in windows are transient for its main window).

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace brisel {

// Sends a press and then a release of the key (an X keysym, no modifiers) to the host's main window: the
// toplevel that holds the component's window (the nearest window a window manager manages, or without
// one the window just below the screen's root), or the end of the chain of windows it is transient for.
// False when the component is on no window, the key is on no key of the keyboard, or the windows went
// meanwhile. Message thread only.
bool sendKeyToHostWindow(const juce::Component& component, std::uint32_t keysym);

} // namespace brisel
