#pragma once
// Saves what the X server shows in an area of the screen as a PNG file. Read from the root window, since
// parts of a window can be drawn by other processes (the plug-in's page is the web view helper's window).

#include <juce_graphics/juce_graphics.h>

namespace brisel::host {

// Throws HostError when the display cannot be read or the file cannot be written.
void saveScreenshot(juce::Rectangle<int> area, const juce::File& png);

} // namespace brisel::host
