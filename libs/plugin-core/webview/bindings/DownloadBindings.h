#pragma once
// "__downloadFileToDisk__": downloads a URL into a file inside the user files folder and answers, once the
// download has ended, with the file's full path or the downloader's error text.

#include "Arguments.h"

namespace brisel {
class IntegrationAudioProcessor;
}

namespace brisel::bindings {

void downloadFileToDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor);

} // namespace brisel::bindings
