#include "FileBindings.h"

#include "BaseFolders.h"
#include "FileContent.h"
#include "LocalPaths.h"
#include "PageFileLimits.h"
#include "PathResolution.h"

#include "../FileReveal.h"

#include "../../core/IntegrationAudioProcessor.h"
#include "../../core/UserAudioDirectory.h"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace brisel::bindings {

namespace {

namespace fs = std::filesystem;

constexpr const char* failedToStoreAudioFile = "failed to store audio file";
constexpr const char* invalidAudioFileData = "invalid audio file data";
constexpr const char* failedToStoreFile = "failed to store file";
constexpr const char* invalidFileData = "invalid file data";
constexpr const char* fileDataTooLarge = "file data is larger than the limit of ";
constexpr const char* revealWithoutEditor = "do not try revealing a file when the UI is hidden!";
constexpr const char* fileDoesNotExist = "File does not exist on disk";
constexpr int logArchiveCompression = 9;
constexpr int archiveBufferBytes = 16384;

std::string text(const choc::value::ValueView& args, size_t index) {
    return std::string(args[index].getString());
}

Result<juce::File> resolveUnderKey(const choc::value::ValueView& args, size_t pathIndex, size_t keyIndex,
                                   const IntegrationAudioProcessor& processor) {
    return resolveBaseDirectoryPath(text(args, pathIndex), baseDirectoryIdFor(text(args, keyIndex)), processor);
}

void answerWrite(const Reply& reply, WriteOutcome outcome, const juce::File& file, const char* cannotWrite,
                 const char* invalidData) {
    switch (outcome) {
        case WriteOutcome::written:
            return reply(choc::value::Value(file.getFullPathName().toStdString()), {});
        case WriteOutcome::tooLarge:
            return reply({}, fileDataTooLarge + std::to_string(maxFileDataBytes()) + " bytes");
        case WriteOutcome::invalidData:
            return reply({}, invalidData);
        case WriteOutcome::cannotWrite:
            return reply({}, cannotWrite);
    }
}

// The size stat(2) reports for what the path leads to; 0 when nothing is there.
std::uintmax_t reportedSize(const juce::File& file) {
    struct stat info {};
    return ::stat(file.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
}

// A regular file of size above 0 whose real place is inside the base folder (a link may lead elsewhere
// inside it, never out).
bool isListedFile(const fs::directory_entry& entry, const fs::path& realBase) {
    std::error_code error;
    if (!entry.is_regular_file(error) || entry.file_size(error) == 0 || error)
        return false;
    if (!entry.is_symlink(error))
        return true;
    const auto real = fs::canonical(entry.path(), error);
    const auto relative = real.lexically_relative(realBase);
    return !error && !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// Regular files directly in the folder; links are not followed, so nothing outside it is archived.
std::vector<juce::File> logFiles(const juce::File& folder) {
    std::vector<juce::File> files;
    std::error_code error;
    for (fs::directory_iterator it(folder.getFullPathName().toStdString(), error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error) && !it->is_symlink(error))
            files.emplace_back(juce::String(it->path().string()));
    return files;
}

// The archive replaces a file of that name whole, through a temporary file beside it.
bool writeLogArchive(const juce::File& archive, const juce::File& logFolder) {
    juce::ZipFile::Builder builder;
    const auto folderName = archive.getFileName();
    for (const auto& file : logFiles(logFolder))
        builder.addFile(file, logArchiveCompression, folderName + "/" + file.getFileName());
    juce::TemporaryFile temporary(archive, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out(temporary.getFile(), archiveBufferBytes);
        if (!out.openedOk() || !builder.writeToStream(out, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return !archive.isDirectory()
           && ::rename(temporary.getFile().getFullPathName().toRawUTF8(), archive.getFullPathName().toRawUTF8()) == 0;
}

} // namespace

void storeAudioFile(const choc::value::ValueView& args, const Reply& reply) {
    if (!areStringArguments(args, 2))
        return reply({}, invalidArguments);
    const auto file = resolvePathInside(text(args, 0), getUserAudioDirectory());
    if (!file.ok())
        return reply({}, invalidFilePath);
    const auto outcome = writeBase64FileWhole(*file.value, args[1].getString());
    if (outcome == WriteOutcome::written)
        return reply({}, {});
    answerWrite(reply, outcome, *file.value, failedToStoreAudioFile, invalidAudioFileData);
}

void resolveFilePathOnDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (!areStringArguments(args, 2))
        return reply({}, invalidArguments);
    const auto file = resolveUnderKey(args, 0, 1, processor);
    if (!file.ok())
        return reply({}, *file.error);
    reply(choc::value::Value(reportedSize(*file.value) > 0 ? file.value->getFullPathName().toStdString() : std::string()), {});
}

void findFilesInFolder(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (!areStringArguments(args, 1))
        return reply({}, invalidArguments);
    const auto folder = resolveBaseDirectoryPath(text(args, 0), UserFilesDirectory, processor);
    if (!folder.ok())
        return reply({}, *folder.error);

    auto paths = choc::value::createEmptyArray();
    std::error_code error;
    const auto realBase = fs::canonical(userFilesDirectory().getFullPathName().toStdString(), error);
    if (error)
        return reply(paths, {});   // no user files folder: nothing in it
    const auto limit = maxListedEntries();
    size_t read = 0;
    for (fs::directory_iterator it(folder.value->getFullPathName().toStdString(), error), end;
         !error && it != end && read < limit; it.increment(error), ++read)
        if (isListedFile(*it, realBase))
            paths.addArrayElement(it->path().string());
    reply(paths, {});
}

void revealFilePathOnDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (processor.getActiveEditor() == nullptr)
        return reply({}, revealWithoutEditor);
    if (!areStringArguments(args, 1))
        return reply({}, invalidArguments);
    const auto file = userReadableLocalPath(text(args, 0), LocalEntry::regularFile);
    if (!file)
        return reply({}, fileDoesNotExist);
    revealInFileManager(*file);
    reply({}, {});
}

void deleteFileFromDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (!areStringArguments(args, 2))
        return reply({}, invalidArguments);
    const auto file = resolveUnderKey(args, 0, 1, processor);
    if (!file.ok())
        return reply({}, *file.error);
    // Only a file (or a link to one, which goes itself): folders and anything else stay.
    if (file.value->existsAsFile())
        ::unlink(file.value->getFullPathName().toRawUTF8());
    reply({}, {});
}

void writeFileToDisk(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (!areStringArguments(args, 3))
        return reply({}, invalidArguments);
    const auto file = resolveUnderKey(args, 0, 2, processor);
    if (!file.ok())
        return reply({}, *file.error);
    answerWrite(reply, writeBase64FileWholeCreatingFolders(*file.value, args[1].getString()), *file.value,
                failedToStoreFile, invalidFileData);
}

void saveLogsToDisk(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor) {
    if (!areStringArguments(args, 1))
        return reply({}, invalidArguments);
    const auto archive = resolveBaseDirectoryPath(text(args, 0), DownloadsDirectory, processor);
    if (!archive.ok())
        return reply({}, invalidFilePath);
    auto callback = processor.makeSafeWebViewCallback(std::move(reply));
    processor.runOnBackgroundThread([callback, archive = *archive.value, logFolder = processor.logDirectory()]() mutable {
        const bool written = writeLogArchive(archive, logFolder);
        if (written)
            revealInFileManager(archive);
        callback.replySuccessAsync(choc::value::Value(written));
    });
}

} // namespace brisel::bindings
