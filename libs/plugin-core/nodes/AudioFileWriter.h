#pragma once
// Streams frames into an audio file and says whether the samples reached the disk: JUCE's writers report
// a refused sample write but not a failed header rewrite or buffer flush, which would leave a truncated
// file that looks complete. The file is opened for writing and truncated; finish() gives the outcome.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace brisel {

class AudioFileWriter {
public:
    enum class OpenResult { opened, noStream, noWriter };

    OpenResult open(juce::AudioFormat& format, const juce::File& file, double sampleRate, int numChannels,
                    int bitDepth);
    bool append(const float* const* channels, size_t numFrames);
    bool finish();   // completes and closes the file; false when any write failed
    // Why the file could not be opened or written, as the system said it ("No space left on device"); empty
    // when it did not say.
    juce::String failureReason() const { return reason; }

private:
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::FileOutputStream* stream = nullptr;   // owned by writer
    bool failed = false;
    juce::String reason;
};

} // namespace brisel
