/*
 * Keeps one byte block and one position that reads, writes and seeks share, as a file does.
 * Reading and writing move the position on by the bytes they handled, and only a write changes the
 * size.
 */
#include "MemoryStream.h"

#include <cstring>

namespace brisel::host {

Steinberg::tresult PLUGIN_API MemoryStream::queryInterface(const Steinberg::TUID iid, void** object) {
    if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown::iid)
        || Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IBStream::iid)) {
        // The caller receives a reference of its own and gives it back with release().
        addRef();
        *object = this;
        return Steinberg::kResultOk;
    }
    *object = nullptr;
    return Steinberg::kNoInterface;
}

Steinberg::tresult PLUGIN_API MemoryStream::read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) {
    const auto available = static_cast<Steinberg::int64>(data.getSize()) - position;
    // Near the end a read is short but still succeeds: with 10 bytes held and the position at 7,
    // asking for 8 gives 3.
    const auto count = static_cast<Steinberg::int32>(juce::jlimit<Steinberg::int64>(0, available, numBytes));
    if (count > 0)
        std::memcpy(buffer, static_cast<const char*>(data.getData()) + position, static_cast<size_t>(count));
    position += count;
    if (numBytesRead != nullptr)
        *numBytesRead = count;
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API MemoryStream::write(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) {
    // Must come before the conversion to size_t, where a negative count would turn into a huge
    // one.
    if (numBytes < 0)
        return Steinberg::kInvalidArgument;
    const auto end = static_cast<size_t>(position) + static_cast<size_t>(numBytes);
    // Grows only as far as needed: 6 bytes written at 8 of 10 make the size 14. New bytes are
    // zeroed, so a gap left by seeking past the end reads as zeros.
    if (end > data.getSize())
        data.setSize(end, true);
    std::memcpy(static_cast<char*>(data.getData()) + position, buffer, static_cast<size_t>(numBytes));
    position += numBytes;
    if (numBytesWritten != nullptr)
        *numBytesWritten = numBytes;
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API MemoryStream::seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) {
    const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : static_cast<Steinberg::int64>(data.getSize());
    const auto target = base + pos;
    // A refused seek leaves the position where it was.
    if (target < 0)
        return Steinberg::kInvalidArgument;
    position = target;
    if (result != nullptr)
        *result = position;
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API MemoryStream::tell(Steinberg::int64* pos) {
    if (pos == nullptr)
        return Steinberg::kInvalidArgument;
    *pos = position;
    return Steinberg::kResultOk;
}

} // namespace brisel::host
