#pragma once
// The node types every runtime of the system carries, handed to a registration callback in a fixed order.

#include "AudioClipNode.h"
#include "BeatTimeNode.h"
#include "BriselFFTNode.h"
#include "RTAudioClipNode.h"

#include <elem/GraphNode.h>

#include <memory>
#include <string>

namespace brisel {

template <typename FloatType>
struct BriselUniversalCustomNodes {
    template <typename Register>
    static void forEach(Register&& registerType) {
        registerType("brisel::beat_time", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<BeatTimeNode<FloatType>>(id, sampleRate, blockSize);
        });
        registerType("brisel::audio_clip", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<AudioClipNode<FloatType>>(id, sampleRate, blockSize);
        });
        registerType("brisel::audio_clip:2", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<MCAudioClipNode<FloatType>>(id, sampleRate, blockSize);
        });
        registerType("brisel::rt_audio_clip", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<RTAudioClipNode<FloatType, false>>(id, sampleRate, blockSize);
        });
        registerType("brisel::rt_audio_clip:stretch", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<RTAudioClipNode<FloatType, true>>(id, sampleRate, blockSize);
        });
        registerType("brisel::fft", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<BriselFFTNode<FloatType>>(id, sampleRate, blockSize);
        });
    }
};

} // namespace brisel
