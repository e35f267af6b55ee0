#pragma once
// The plug-in's graph runtime: the graph runtime with the system's universal node types installed before
// anything else, so every runtime the system builds (live or offline) knows them.

#include "BriselUniversalCustomNodes.h"

#include <elem/Runtime.h>

#include <string>
#include <utility>
#include <atomic>

namespace brisel {

template <typename FloatType>
class Runtime : public elem::Runtime<FloatType> {
public:
    Runtime(double sampleRate, int blockSize) : elem::Runtime<FloatType>(sampleRate, blockSize) {
        registerCustomNodes();
    }

    // The audio thread marks a runtime whose output had to be silenced (lock-free); the message thread
    // then reports it once: true on the first call after the first mark, never again.
    void markNonFiniteOutput() noexcept {
        int clean = 0;
        nonFiniteOutput.compare_exchange_strong(clean, 1, std::memory_order_relaxed);
    }
    bool takeNonFiniteOutputReport() noexcept {
        int marked = 1;
        return nonFiniteOutput.compare_exchange_strong(marked, 2, std::memory_order_relaxed);
    }

    void registerCustomNodes() { BriselUniversalCustomNodes<FloatType>::forEach(installer()); }

    // The callback every node family is run with: a name that is absent is installed with its factory;
    // a name already installed keeps its first factory and the new one is dropped, silently.
    auto installer() {
        return [this](const std::string& type, elem::NodeFactory<FloatType> factory) {
            this->registerNodeType(type, std::move(factory));
        };
    }

private:
    std::atomic<int> nonFiniteOutput { 0 };   // 0 clean, 1 marked, 2 reported
};

} // namespace brisel
