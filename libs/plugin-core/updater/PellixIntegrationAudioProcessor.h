#pragma once
// The instrument edition's processor: the shared processor plus the update manager, which is made right
// after the base and destroyed first.

#include "PellixUpdateManager.h"

#include "../core/IntegrationAudioProcessor.h"

namespace brisel {

class PellixIntegrationAudioProcessor : public IntegrationAudioProcessor {
public:
    PellixIntegrationAudioProcessor(Configuration&& configuration, updater::UpdaterConfig&& updaterConfig);
    ~PellixIntegrationAudioProcessor() override;

private:
    PellixUpdateManager updateManager;
};

} // namespace brisel
