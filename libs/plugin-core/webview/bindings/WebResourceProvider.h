#pragma once
// Serves the page's own origin: the bundle's "Contents/dist" files, the user-audio folder ("/_audio/"),
// files the user chose anywhere on disk ("/_file/") and web addresses to open outside ("/_external/").
// Nothing is served from outside those roots: paths are resolved and checked after normalisation.

#include <choc/ui/WebView.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>
#include <string>

namespace brisel::bindings {

struct ResourceRoots {
    juce::File bundleRoot;        // Contents/dist
    juce::File userAudioFolder;
    std::function<bool(const std::string& url)> openExternal;
};

ResourceRoots defaultResourceRoots();

// The path as the web view gives it: percent-decoded, without query or fragment.
std::optional<choc::ui::WebView::Resource> fetchResource(const std::string& path, const ResourceRoots& roots);
std::optional<choc::ui::WebView::Resource> fetchResource(const std::string& path);

} // namespace brisel::bindings
