#pragma once
// The page functions that need the desktop around the view: drags of text and files out of the editor,
// a file on the clipboard, keys handed on to the host's window, and the editor window's size. The view's own
// process does the desktop work (Linux: the web view helper's GTK), so the drag and clipboard functions
// answer once it has reported back.

#include "Arguments.h"

#include <choc/ui/WebView.h>

#include <cstdint>
#include <optional>

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

void performDrag(const choc::value::ValueView& args, Reply&& reply, choc::ui::WebView& view, IntegrationAudioProcessor& processor);
void dragFileFromDisk(const choc::value::ValueView& args, Reply&& reply, choc::ui::WebView& view, IntegrationAudioProcessor& processor);
void copyFileToClipboard(const choc::value::ValueView& args, Reply&& reply, choc::ui::WebView& view);
// Keys for the host: handed to the toplevel window that holds the editor.
void sendSpaceKeyEvent(const Reply& reply, IntegrationAudioProcessor& processor);
void sendBackspaceKeyEvent(const Reply& reply, IntegrationAudioProcessor& processor);
void sendWindowsKeyEvent(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void dragResizeBottomRightCorner(const Reply& reply, IntegrationAudioProcessor& processor);
void requestWindowSize(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void enableMacOSClipboardShortcuts(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);

// The X keysym of a Windows virtual-key code for the keys a page may want to hand on (letters, digits,
// space, backspace, tab, return, escape, delete, arrows); nothing for the others.
std::optional<std::uint32_t> keysymForWindowsKeyCode(int code);

} // namespace brisel::bindings
