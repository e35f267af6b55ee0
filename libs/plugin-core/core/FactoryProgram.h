#pragma once
// Both processors offer one factory program. VST3 hosts list it by name, and Steinberg's conformance
// rules refuse a program without one.

namespace brisel {

inline constexpr const char* factoryProgramName = "Default";

} // namespace brisel
