#include "PageFunctionTable.h"

#include "AudioResourceBindings.h"
#include "FileBindings.h"
#include "GraphBindings.h"
#include "LogBindings.h"
#include "OfflineRenderBindings.h"

#include "../../core/IntegrationAudioProcessor.h"

#include <string_view>
#include <utility>
#include <vector>

namespace brisel::bindings {

namespace {

using Handler = std::function<void(const choc::value::ValueView& args, Reply&& reply)>;

// Functions whose handlers this build does not have answer at once instead of leaving the page waiting.
Handler notAvailable(std::string_view name) {
    return [message = std::string(name) + " is not available in this build"](const choc::value::ValueView&, Reply&& reply) {
        reply({}, message);
    };
}

template <typename Fn>
Handler withArgs(IntegrationAudioProcessor& processor, Fn fn) {
    return [&processor, fn](const choc::value::ValueView& args, Reply&& reply) { fn(args, reply, processor); };
}

template <typename Fn>
Handler argsOnly(Fn fn) {
    return [fn](const choc::value::ValueView& args, Reply&& reply) { fn(args, reply); };
}

template <typename Fn>
Handler replyOnly(Fn fn) {
    return [fn](const choc::value::ValueView&, Reply&& reply) { fn(reply); };
}

template <typename Fn>
Handler withoutArgs(IntegrationAudioProcessor& processor, Fn fn) {
    return [&processor, fn](const choc::value::ValueView&, Reply&& reply) { fn(reply, processor); };
}

std::vector<std::pair<std::string_view, Handler>> sharedMethods(IntegrationAudioProcessor& p) {
    return {
        { "__applyInstructions__", withArgs(p, applyInstructions) },
        { "__saveGraphSnapshot__", withArgs(p, saveGraphSnapshot) },
        { "__renderElementaryGraphToFile__",
          [&p](const choc::value::ValueView& args, Reply&& reply) { renderElementaryGraphToFile(args, std::move(reply), p); } },
        { "__rebuildElemRuntime__", withoutArgs(p, rebuildElemRuntime) },
        { "__gcElemRuntime__", withoutArgs(p, gcElemRuntime) },
        { "__loadAudioResource__",
          [&p](const choc::value::ValueView& args, Reply&& reply) { loadAudioResource(args, std::move(reply), p); } },
        { "__clearAudioResourceCache__", withoutArgs(p, clearAudioResourceCache) },
        { "__requestStateUpdate__", withArgs(p, requestStateUpdate) },
        { "__requestLatestState__", withoutArgs(p, requestLatestState) },
        { "__requestTrackProperties__", withoutArgs(p, requestTrackProperties) },
        { "__proxyPostRequest__", notAvailable("__proxyPostRequest__") },
        { "__proxyPostFormDataRequest__", notAvailable("__proxyPostFormDataRequest__") },
        { "__getAuthCredentials__", notAvailable("__getAuthCredentials__") },
        { "__storeAuthCredentials__", notAvailable("__storeAuthCredentials__") },
        { "__clearCookies__", notAvailable("__clearCookies__") },
        { "__copyFileToClipboard__", notAvailable("__copyFileToClipboard__") },
        { "__getNavigationAvailability__", notAvailable("__getNavigationAvailability__") },
        { "__openInExternalBrowser__", notAvailable("__openInExternalBrowser__") },
        { "__storeAudioFile__", argsOnly(storeAudioFile) },
        { "__getBaseUrlForNativeFetch__", notAvailable("__getBaseUrlForNativeFetch__") },
        { "__getState__", withoutArgs(p, getState) },
        { "__performDrag__", notAvailable("__performDrag__") },
        { "__sendSpaceKeyEvent__", notAvailable("__sendSpaceKeyEvent__") },
        { "__sendBackspaceKeyEvent__", notAvailable("__sendBackspaceKeyEvent__") },
        { "__sendWindowsKeyEvent__", notAvailable("__sendWindowsKeyEvent__") },
        { "__log__", argsOnly(log) },
        { "__saveLogsToDisk__",
          [&p](const choc::value::ValueView& args, Reply&& reply) { saveLogsToDisk(args, std::move(reply), p); } },
        { "__dragResizeBottomRightCorner__", notAvailable("__dragResizeBottomRightCorner__") },
        { "__requestWindowSize__", notAvailable("__requestWindowSize__") },
        { "__resolveFilePathOnDisk__", withArgs(p, resolveFilePathOnDisk) },
        { "__findFilesInFolder__", withArgs(p, findFilesInFolder) },
        { "__revealFilePathOnDisk__", withArgs(p, revealFilePathOnDisk) },
        { "__downloadFileToDisk__", notAvailable("__downloadFileToDisk__") },
        { "__deleteFileFromDisk__", withArgs(p, deleteFileFromDisk) },
        { "__writeFileToDisk__", withArgs(p, writeFileToDisk) },
        { "__dragFileFromDisk__", notAvailable("__dragFileFromDisk__") },
        { "__getHostApplicationName__", replyOnly(getHostApplicationName) },
        { "__getBuildNumber__", replyOnly(getBuildNumber) },
        { "__reportError__", argsOnly(reportError) },
        { "__enableMacOSClipboardShortcuts__", notAvailable("__enableMacOSClipboardShortcuts__") },
    };
}

} // namespace

void bindSharedMethods(choc::ui::WebView& view, IntegrationAudioProcessor& processor) {
    for (auto& [name, handler] : sharedMethods(processor)) {
        view.bind(std::string(name), [handler = std::move(handler)](const choc::value::ValueView& args,
                                                                    choc::ui::WebView::ReplyFn reply) {
            try {
                handler(args, std::move(reply));
            } catch (const std::exception& e) {
                // An asynchronous handler may already own the reply; then it answers.
                if (reply)
                    reply({}, e.what());
            }
        });
    }
}

} // namespace brisel::bindings
