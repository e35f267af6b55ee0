#pragma once
// The node types that the runtime's owner installs after the universal ones, in a fixed order:
// "brisel::ppq_time", "brisel::sample_seq_stretch", "brisel::capture" (its factory keeps a copy of the
// capture-path provider and report sink) and "brisel::multisample".

#include "CaptureNode.h"
#include "CapturePathProvider.h"
#include "MultiSampleNode.h"
#include "PPQTimeNode.h"
#include "StereoSampleSeqNode.h"

#include <elem/GraphNode.h>

#include <memory>

namespace brisel {

struct BasicElementaryAudioNodes {
    // Calls registerType(name, factory) once per type. An empty provider gives a capture node that
    // writes no file (the offline renderer's).
    template <typename Register>
    static void forEach(Register&& registerType, const CapturePathProvider& capturePathProvider,
                        const CaptureReportSink& captureReportSink = {}) {
        registerType("brisel::ppq_time", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<PPQTimeNode<float>>(id, sampleRate, blockSize);
        });
        registerType("brisel::sample_seq_stretch", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<StereoSampleSeqNode<float>>(id, sampleRate, blockSize);
        });
        registerType("brisel::capture", [capturePathProvider, captureReportSink](elem::NodeId id, double sampleRate,
                                                                                 int blockSize) {
            return std::make_shared<CaptureNode<float>>(id, sampleRate, blockSize, capturePathProvider, captureReportSink);
        });
        registerType("brisel::multisample", [](elem::NodeId id, double sampleRate, int blockSize) {
            return std::make_shared<MultiSampleNode<float>>(id, sampleRate, blockSize);
        });
    }
};

} // namespace brisel
