#include "PageFunctionTable.h"

#include "AudioResourceBindings.h"
#include "DesktopBindings.h"
#include "DownloadBindings.h"
#include "FileBindings.h"
#include "GraphBindings.h"
#include "LogBindings.h"
#include "NetworkBindings.h"
#include "OfflineRenderBindings.h"

#include "../../core/IntegrationAudioProcessor.h"

#include <string_view>
#include <utility>
#include <vector>

namespace brisel::bindings {

namespace {

using Handler = std::function<void(const choc::value::ValueView& args, Reply&& reply)>;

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

// Asynchronous handlers take the reply over.
template <typename Fn>
Handler laterWithArgs(IntegrationAudioProcessor& processor, Fn fn) {
    return [&processor, fn](const choc::value::ValueView& args, Reply&& reply) { fn(args, std::move(reply), processor); };
}

template <typename Fn>
Handler withView(choc::ui::WebView& view, Fn fn) {
    return [&view, fn](const choc::value::ValueView&, Reply&& reply) { fn(reply, view); };
}

std::vector<std::pair<std::string_view, Handler>> sharedMethods(choc::ui::WebView& view, IntegrationAudioProcessor& p) {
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
        { "__proxyPostRequest__", laterWithArgs(p, proxyPostRequest) },
        { "__proxyPostFormDataRequest__", laterWithArgs(p, proxyPostFormDataRequest) },
        { "__getAuthCredentials__",
          [&p](const choc::value::ValueView&, Reply&& reply) { getAuthCredentials(std::move(reply), p); } },
        { "__storeAuthCredentials__", laterWithArgs(p, storeAuthCredentials) },
        { "__clearCookies__", withView(view, clearCookies) },
        { "__copyFileToClipboard__",
          [&view](const choc::value::ValueView& args, Reply&& reply) { copyFileToClipboard(args, std::move(reply), view); } },
        { "__getNavigationAvailability__", withView(view, getNavigationAvailability) },
        { "__openInExternalBrowser__", withArgs(p, openInExternalBrowser) },
        { "__storeAudioFile__", argsOnly(storeAudioFile) },
        { "__getBaseUrlForNativeFetch__", replyOnly(getBaseUrlForNativeFetch) },
        { "__getState__", withoutArgs(p, getState) },
        { "__performDrag__",
          [&view, &p](const choc::value::ValueView& args, Reply&& reply) { performDrag(args, std::move(reply), view, p); } },
        { "__sendSpaceKeyEvent__",
          [&p](const choc::value::ValueView&, Reply&& reply) { sendSpaceKeyEvent(reply, p); } },
        { "__sendBackspaceKeyEvent__",
          [&p](const choc::value::ValueView&, Reply&& reply) { sendBackspaceKeyEvent(reply, p); } },
        { "__sendWindowsKeyEvent__",
          [&p](const choc::value::ValueView& args, Reply&& reply) { sendWindowsKeyEvent(args, reply, p); } },
        { "__log__", argsOnly(log) },
        { "__saveLogsToDisk__",
          [&p](const choc::value::ValueView& args, Reply&& reply) { saveLogsToDisk(args, std::move(reply), p); } },
        { "__dragResizeBottomRightCorner__", withoutArgs(p, dragResizeBottomRightCorner) },
        { "__requestWindowSize__", withArgs(p, requestWindowSize) },
        { "__resolveFilePathOnDisk__", withArgs(p, resolveFilePathOnDisk) },
        { "__findFilesInFolder__", withArgs(p, findFilesInFolder) },
        { "__revealFilePathOnDisk__", withArgs(p, revealFilePathOnDisk) },
        { "__downloadFileToDisk__", withArgs(p, downloadFileToDisk) },
        { "__deleteFileFromDisk__", withArgs(p, deleteFileFromDisk) },
        { "__writeFileToDisk__", withArgs(p, writeFileToDisk) },
        { "__dragFileFromDisk__",
          [&view, &p](const choc::value::ValueView& args, Reply&& reply) { dragFileFromDisk(args, std::move(reply), view, p); } },
        { "__getHostApplicationName__", replyOnly(getHostApplicationName) },
        { "__getBuildNumber__", replyOnly(getBuildNumber) },
        { "__reportError__", argsOnly(reportError) },
        { "__enableMacOSClipboardShortcuts__", withArgs(p, enableMacOSClipboardShortcuts) },
    };
}

} // namespace

void bindSharedMethods(choc::ui::WebView& view, IntegrationAudioProcessor& processor) {
    for (auto& [name, handler] : sharedMethods(view, processor)) {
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
