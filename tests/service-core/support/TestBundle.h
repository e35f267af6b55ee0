#pragma once
// The parts of a plug-in bundle as an installer archive carries them: an Info.plist naming a bundle
// identifier and version, and a small but complete x86-64 ELF shared object, made by the test.

#include "TestArchive.h"

#include <string>
#include <vector>

namespace service_core::testing {

// An ELF shared object of `size` bytes (at least 512): a header, a program header table with one loaded
// segment over the whole file and a dynamic one, and a section header table at its end, as a linker
// lays them out. The bytes after the headers vary with their position.
std::string elf_shared_object(size_t size = 4096);

std::string info_plist(const std::string& identifier, const std::string& version, const std::string& name = "Pellix");

// The archive entries of bundle "<name>.vst3" below `folder` (none or ending in "/"): Contents/Info.plist
// and Contents/x86_64-linux/<name>.so.
std::vector<EntrySpec> bundle_entries(const std::string& name, const std::string& identifier, const std::string& version,
                                      const std::string& folder = "", std::string shared_object = elf_shared_object());

} // namespace service_core::testing
