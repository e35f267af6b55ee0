#pragma once
// The runtime's answers to an instruction, and to a property that a node refuses. A batch stops at its
// first answer other than Ok; describe() gives the text the host reports for it.

namespace elem {

enum class ReturnCode : int {
    Ok = 0,
    UnknownNodeType = 1,
    NodeNotFound = 2,
    NodeAlreadyExists = 3,
    NodeTypeAlreadyExists = 4,
    InvalidPropertyType = 5,
    InvalidPropertyValue = 6,
    InvariantViolation = 7,
    InvalidInstructionFormat = 8,   // also a batch element that is no instruction
};

const char* describe(int code);   // "Return code not recognized" for codes outside the list

} // namespace elem
