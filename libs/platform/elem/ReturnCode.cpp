/*
 * Turns a numeric return code into a fixed English text. The texts are string literals, so the
 * pointer stays valid and the caller frees nothing.
 */
#include "elem/ReturnCode.h"

namespace elem {

const char* describe(int code) {
    switch (static_cast<ReturnCode>(code)) {
    case ReturnCode::Ok: return "Ok";
    case ReturnCode::UnknownNodeType: return "Node type not recognized";
    case ReturnCode::NodeNotFound: return "Node not found";
    case ReturnCode::NodeAlreadyExists: return "Attempting to create a node that already exists";
    case ReturnCode::NodeTypeAlreadyExists: return "Attempting to create a node type that already exists";
    case ReturnCode::InvalidPropertyType: return "Invalid value type for the given node property";
    case ReturnCode::InvalidPropertyValue: return "Invalid value for the given node property";
    case ReturnCode::InvariantViolation: return "Invariant violation";
    case ReturnCode::InvalidInstructionFormat: return "Invalid instruction format";
    }
    // Reached for a value that matches no case, such as 9 or -1, because the switch has no
    // default.
    return "Return code not recognized";
}

} // namespace elem
