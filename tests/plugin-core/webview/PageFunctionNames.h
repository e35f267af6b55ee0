/*
 * Holds the expected list of page functions as plain data, which the page function tests compare
 * with the order recorded by a view. The comparison is exact, so adding, removing or moving a
 * binding needs the same change here.
 */
#pragma once
// The forty page functions that every new view of either edition gets, in the order they are bound.

#include <string>
#include <vector>

namespace brisel::test {

// Being inline, the list is one object shared by every source file that includes it. It is built
// during static initialisation, so another global's initialiser must not rely on it.
inline const std::vector<std::string> sharedPageFunctions = {
    "__applyInstructions__", "__saveGraphSnapshot__", "__renderElementaryGraphToFile__", "__rebuildElemRuntime__",
    "__gcElemRuntime__", "__loadAudioResource__", "__clearAudioResourceCache__", "__requestStateUpdate__",
    "__requestLatestState__", "__requestTrackProperties__", "__proxyPostRequest__", "__proxyPostFormDataRequest__",
    "__getAuthCredentials__", "__storeAuthCredentials__", "__clearCookies__", "__copyFileToClipboard__",
    "__getNavigationAvailability__", "__openInExternalBrowser__", "__storeAudioFile__", "__getBaseUrlForNativeFetch__",
    "__getState__", "__performDrag__", "__sendSpaceKeyEvent__", "__sendBackspaceKeyEvent__",
    "__sendWindowsKeyEvent__", "__log__", "__saveLogsToDisk__", "__dragResizeBottomRightCorner__",
    "__requestWindowSize__", "__resolveFilePathOnDisk__", "__findFilesInFolder__", "__revealFilePathOnDisk__",
    "__downloadFileToDisk__", "__deleteFileFromDisk__", "__writeFileToDisk__", "__dragFileFromDisk__",
    "__getHostApplicationName__", "__getBuildNumber__", "__reportError__", "__enableMacOSClipboardShortcuts__",
};

} // namespace brisel::test
