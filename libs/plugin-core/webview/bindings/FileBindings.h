#pragma once
// The page functions that keep the page's own files: store audio, write, resolve, list and delete files
// inside the base folders, show a file in the file manager, and zip the plug-in's logs into the
// Downloads folder. Writes replace a file whole or leave it as it was; nothing deletes a folder.

#include "Arguments.h"

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

void storeAudioFile(const choc::value::ValueView& args, const Reply& reply);
void resolveFilePathOnDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void findFilesInFolder(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void revealFilePathOnDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void deleteFileFromDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void writeFileToDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);
void saveLogsToDisk(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
