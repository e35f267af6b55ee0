#include "DownloadBindings.h"

#include "BaseFolders.h"
#include "PathResolution.h"

#include "../../core/IntegrationAudioProcessor.h"

namespace brisel::bindings {

void downloadFileToDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) != 2 || !isStringArgument(args, 0) || !isStringArgument(args, 1))
        return reply({}, invalidArguments);
    auto destination = resolveBaseDirectoryPath(std::string(args[0].getString()), UserFilesDirectory, processor);
    if (!destination.ok())
        return reply({}, *destination.error);

    auto completed = processor.makeSafeWebViewCallback(Reply(reply));
    auto failed = processor.makeSafeWebViewCallback(Reply(reply));
    FileDownloader::Options options;
    options.destination = *destination.value;
    options.url = std::string(args[1].getString());
    options.listener.onComplete = [completed, path = destination.value->getFullPathName().toStdString()]() mutable {
        completed.replySuccessAsync(choc::value::Value(path));
    };
    options.listener.onError = [failed](std::string_view error) mutable { failed.replyErrorAsync(std::string(error)); };
    options.listener.onProgress = [](double) {};
    processor.downloadToFile(std::move(options));
}

} // namespace brisel::bindings
