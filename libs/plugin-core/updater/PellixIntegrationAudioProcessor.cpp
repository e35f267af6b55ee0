/*
 * Hands the update manager this processor and its event bus, which works because the base class is
 * fully constructed before the member is.
 */
#include "PellixIntegrationAudioProcessor.h"

namespace brisel {

PellixIntegrationAudioProcessor::PellixIntegrationAudioProcessor(Configuration&& configuration,
                                                                 updater::UpdaterConfig&& updaterConfig)
    : IntegrationAudioProcessor(std::move(configuration)),
      updateManager(*this, getEventBus(), std::move(updaterConfig)) {}

PellixIntegrationAudioProcessor::~PellixIntegrationAudioProcessor() = default;

} // namespace brisel
