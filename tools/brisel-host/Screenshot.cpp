#include "Screenshot.h"

#include "PluginBundle.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace brisel::host {

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

// The channel of a pixel under one of the image's colour masks, scaled to eight bits.
juce::uint8 channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;
    const unsigned long maximum = mask >> shift;
    return static_cast<juce::uint8>(((pixel & mask) >> shift) * 255 / maximum);
}

} // namespace

void saveScreenshot(juce::Rectangle<int> area, const juce::File& png) {
    const std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        throw HostError("cannot open the X display for the screenshot");
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes rootAttributes {};
    XGetWindowAttributes(display.get(), root, &rootAttributes);
    area = area.getIntersection({ 0, 0, rootAttributes.width, rootAttributes.height });
    if (area.isEmpty())
        throw HostError("the window to capture is not on the screen");

    const std::unique_ptr<XImage, ImageDestroyer> image(XGetImage(display.get(), root, area.getX(), area.getY(),
                                                                  static_cast<unsigned>(area.getWidth()),
                                                                  static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap));
    if (!image)
        throw HostError("cannot read the screen for the screenshot");

    juce::Image picture(juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    {
        const juce::Image::BitmapData pixels(picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x) {
                const auto pixel = XGetPixel(image.get(), x, y);
                pixels.setPixelColour(x, y, juce::Colour(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                                         channel(pixel, image->blue_mask)));
            }
    }

    png.deleteFile();
    juce::FileOutputStream out(png);
    juce::PNGImageFormat format;
    if (!out.openedOk() || !format.writeImageToStream(picture, out))
        throw HostError("cannot write the screenshot: " + png.getFullPathName().toStdString());
}

} // namespace brisel::host
