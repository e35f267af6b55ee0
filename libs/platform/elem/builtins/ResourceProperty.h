#pragma once
// The "path" property of the nodes that play a shared resource: the name is looked up in the runtime's
// shared resources and the resource handed over to the audio thread.

#include "elem/SharedPtrHandover.h"
#include "elem/SharedResource.h"
#include "elem/Value.h"
#include "elem/builtins/NodeHelpers.h"

namespace elem::builtin {

// Answers "Invalid property type" for a value that is no string and "Invalid value" for an unknown name.
inline int findResource(const js::Value& v, const SharedResourceMap& resources, SharedResourceMap::Pointer& found) {
    if (!v.isString())
        return wrongType;
    found = resources.get(v.getString());
    return found ? accepted : badValue;
}

inline int publishResource(const js::Value& v, const SharedResourceMap& resources, SharedPtrHandover<const SharedResource>& handover) {
    SharedResourceMap::Pointer resource;
    if (int code = findResource(v, resources, resource))
        return code;
    handover.publish(std::move(resource));
    return accepted;
}

} // namespace elem::builtin
