#pragma once
// The plug-in's graph runtime: the graph runtime with the system's universal node types installed before
// anything else, so every runtime the system builds (live or offline) knows them.

#include "BriselUniversalCustomNodes.h"

#include <elem/Runtime.h>

#include <string>
#include <utility>

namespace brisel {

template <typename FloatType>
class Runtime : public elem::Runtime<FloatType> {
public:
    Runtime(double sampleRate, int blockSize) : elem::Runtime<FloatType>(sampleRate, blockSize) {
        registerCustomNodes();
    }

    void registerCustomNodes() { BriselUniversalCustomNodes<FloatType>::forEach(installer()); }

    // The callback every node family is run with: a name that is absent is installed with its factory;
    // a name already installed keeps its first factory and the new one is dropped, silently.
    auto installer() {
        return [this](const std::string& type, elem::NodeFactory<FloatType> factory) {
            this->registerNodeType(type, std::move(factory));
        };
    }
};

} // namespace brisel
