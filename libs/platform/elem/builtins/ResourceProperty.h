#pragma once
// The "path" property of the nodes that play a shared resource: the name is looked up in the runtime's
// shared resources and the resource handed over to the audio thread.

#include "elem/SharedPtrHandover.h"
#include "elem/SharedResource.h"
#include "elem/Value.h"
#include "elem/builtins/NodeHelpers.h"

namespace elem::builtin {

// Answers "Invalid property type" for a value that is no string and "Invalid value" for an unknown name.
inline int publishResource(const js::Value& v, SharedResourceMap& resources, SharedPtrHandover<const SharedResource>& handover) {
    if (!v.isString())
        return wrongType;
    auto resource = resources.get(v.getString());
    if (!resource)
        return badValue;
    handover.publish(std::move(resource));
    return accepted;
}

} // namespace elem::builtin
