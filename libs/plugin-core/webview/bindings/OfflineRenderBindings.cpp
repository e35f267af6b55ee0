#include "OfflineRenderBindings.h"

#include "BaseFolders.h"
#include "PathResolution.h"

#include "../../core/IntegrationAudioProcessor.h"
#include "../../nodes/OfflineRender.h"

#include <unordered_map>

namespace brisel::bindings {

namespace {

double lengthMs(const choc::value::ValueView& value) {
    // Integers are read as such so a text names the kind the page should send.
    return value.isFloat() ? value.getFloat64() : static_cast<double>(value.getInt64());
}

} // namespace

void renderElementaryGraphToFile(const choc::value::ValueView& args, Reply&& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) != 4)
        return reply({}, invalidArguments);
    const auto output = resolveBaseDirectoryPath(lenientText(args, 0), UserFilesDirectory, processor);
    if (!output.ok())
        return reply({}, *output.error);

    std::string instructions;
    double length = 0;
    std::unordered_map<std::string, std::string> resources;
    try {
        instructions = std::string(args[1].getString());
        length = lengthMs(args[2]);
        const auto& table = args[3];
        if (!table.isObject())
            throw choc::value::Error("This value is not an object");
        for (size_t i = 0; i < table.size(); ++i) {
            const auto& [name, path] = table.getObjectMemberAt(i);
            resources.emplace(name, std::string(path.getString()));   // a repeated name keeps its first path
        }
    } catch (const std::exception& e) {
        return reply({}, std::string(invalidArguments) + ": " + e.what());
    }
    for (auto& [name, path] : resources) {
        const auto resolved = resolveFileToRead(path, processor);
        if (!resolved.ok())
            return reply({}, *resolved.error);
        path = resolved.value->getFullPathName().toStdString();
    }

    auto callback = processor.makeSafeWebViewCallback(std::move(reply));
    processor.runOnBackgroundThread([callback, instructions = std::move(instructions), file = *output.value, length,
                                     resources = std::move(resources), stop = processor.stopFlag()]() mutable {
        const auto path = file.getFullPathName().toStdString();
        RenderGraphParams params { path, instructions, length };
        params.stop = stop.get();   // destroying the processor ends the render instead of waiting for it
        const auto result = renderGraphToFile(resources, params);
        if (result.failed())
            callback.replyErrorAsync(result.getErrorMessage().toStdString());
        else
            callback.replySuccessAsync(choc::value::Value(path));
    });
}

} // namespace brisel::bindings
