#include "AudioFileWriter.h"

#include <cerrno>
#include <cstring>

namespace brisel {

namespace {

// Long writes: a render of minutes writes tens of megabytes, and each write is a system call.
constexpr size_t bufferBytes = size_t(1) << 20;

} // namespace

AudioFileWriter::OpenResult AudioFileWriter::open(juce::AudioFormat& format, const juce::File& file,
                                                  double sampleRate, int numChannels, int bitDepth) {
    reason = {};
    auto output = std::make_unique<juce::FileOutputStream>(file, bufferBytes);
    if (!output->openedOk() || !output->setPosition(0) || output->truncate().failed()) {
        reason = output->getStatus().getErrorMessage();
        return OpenResult::noStream;
    }
    // The writer takes the stream only when it is created; otherwise `output` still owns it.
    writer.reset(format.createWriterFor(output.get(), sampleRate, static_cast<unsigned>(numChannels), bitDepth, {}, 0));
    if (writer == nullptr)
        return OpenResult::noWriter;
    stream = output.release();
    failed = false;
    return OpenResult::opened;
}

bool AudioFileWriter::append(const float* const* channels, size_t numFrames) {
    if (writer == nullptr || failed)
        return false;
    failed = !writer->writeFromFloatArrays(channels, static_cast<int>(writer->getNumChannels()),
                                           static_cast<int>(numFrames));
    return !failed;
}

bool AudioFileWriter::finish() {
    if (writer == nullptr)
        return false;
    // A WAV writer's flush rewrites the header (other formats have none and complete on destruction);
    // the stream's own flush pushes its buffer to the disk and records a failure.
    writer->flush();
    stream->flush();
    // The stream records a failed write but not a short one (a disk or quota that fills within one
    // buffer, which is what a short write means for a regular file): the file must hold every byte.
    const auto length = stream->getPosition();
    const juce::File file = stream->getFile();
    bool completed = stream->getStatus().wasOk() && !failed;
    reason = stream->getStatus().getErrorMessage();
    writer.reset();
    stream = nullptr;
    if (completed && file.getSize() < length) {
        completed = false;
        reason = std::strerror(ENOSPC);
    }
    return completed;
}

} // namespace brisel
