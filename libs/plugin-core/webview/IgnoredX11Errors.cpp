#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "IgnoredX11Errors.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace brisel {

IgnoredX11Errors::IgnoredX11Errors()
    : previousHandler(reinterpret_cast<void (*)()>(
          juce::X11Symbols::getInstance()->xSetErrorHandler([](::Display*, XErrorEvent*) { return 0; }))) {}

IgnoredX11Errors::~IgnoredX11Errors() {
    auto* x11 = juce::X11Symbols::getInstance();
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        x11->xSync(display, False);
    x11->xSetErrorHandler(reinterpret_cast<XErrorHandler>(previousHandler));
}

} // namespace brisel
