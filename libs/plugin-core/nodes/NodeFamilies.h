#pragma once
// The node families a runtime's owner installs after the universal ones (which the runtime's constructor
// installs), in their fixed order: the basic family, then the plug-in family. The processor adds the
// stream family after these; the offline renderer never does.

#include "BasicElementaryAudioNodes.h"
#include "CapturePathProvider.h"
#include "PluginElementaryNodes.h"
#include "Runtime.h"

namespace brisel {

template <typename FloatType>
void installBasicAndPluginNodes(Runtime<FloatType>& runtime, const CapturePathProvider& capturePathProvider,
                                const CaptureReportSink& captureReportSink = {}) {
    BasicElementaryAudioNodes::forEach(runtime.installer(), capturePathProvider, captureReportSink);
    PluginElementaryNodes::forEach(runtime.installer());
}

} // namespace brisel
