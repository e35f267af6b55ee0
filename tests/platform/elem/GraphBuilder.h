#pragma once
// Builds instruction batches in C++ the way the graph client orders them, for tests and benchmarks.

#include "elem/GraphNode.h"
#include "elem/Value.h"

#include <string>
#include <vector>

namespace elem::test {

// Builds a batch the way the graph client does: creates, appends, properties, roots, commit. Roots
// built here do not fade, so that tests see every sample.
class GraphBuilder {
public:
    explicit GraphBuilder(NodeId firstId = 1) : nextId(firstId) {}

    NodeId node(const std::string& type, js::Object props = {}, std::vector<NodeId> children = {}) {
        const NodeId id = nextId++;
        creates.push_back(js::Array{0, id, type});
        for (NodeId child : children)
            appends.push_back(js::Array{2, id, child, 0});
        for (auto& [key, value] : props)
            properties.push_back(js::Array{3, id, key, value});
        return id;
    }
    // Makes output `outputChannel` of `child` a further child of `parent`.
    void append(NodeId parent, NodeId child, int outputChannel) { appends.push_back(js::Array{2, parent, child, outputChannel}); }

    NodeId constant(double value) { return node("const", {{"value", value}}); }
    NodeId input() { return node("in", {{"channel", 0}}); }
    // A root for output `channel`, playing output `childOutput` of `child`.
    NodeId root(NodeId child, int channel = 0, int childOutput = 0) {
        const NodeId id = node("root", {{"channel", channel}, {"fadeInMs", 0}, {"fadeOutMs", 0}});
        append(id, child, childOutput);
        roots.push_back(id);
        return id;
    }

    js::Array batch() const {
        js::Array out = creates;
        out.insert(out.end(), appends.begin(), appends.end());
        out.insert(out.end(), properties.begin(), properties.end());
        js::Array rootIds(roots.begin(), roots.end());
        out.push_back(js::Array{4, rootIds});
        out.push_back(js::Array{5});
        return out;
    }

private:
    NodeId nextId;
    js::Array creates, appends, properties;
    std::vector<NodeId> roots;
};

} // namespace elem::test
