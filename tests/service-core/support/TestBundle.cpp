#include "TestBundle.h"

#include <algorithm>
#include <cstring>
#include <elf.h>

namespace service_core::testing {

std::string elf_shared_object(size_t size) {
    size = std::max<size_t>(size, 512);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    constexpr size_t section_count = 2;
    Elf64_Ehdr header {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_shoff = size - section_count * sizeof(Elf64_Shdr);
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 2;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = section_count;
    Elf64_Phdr segments[2] {};
    segments[0].p_type = PT_LOAD;
    segments[0].p_flags = PF_R | PF_X;
    segments[0].p_filesz = segments[0].p_memsz = header.e_shoff;
    segments[0].p_align = 4096;
    segments[1].p_type = PT_DYNAMIC;
    segments[1].p_flags = PF_R | PF_W;
    segments[1].p_offset = 256;
    segments[1].p_filesz = segments[1].p_memsz = 128;
    segments[1].p_align = 8;
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + header.e_phoff, segments, sizeof segments);
    std::memset(bytes.data() + header.e_shoff, 0, section_count * sizeof(Elf64_Shdr));
    return bytes;
}

std::string info_plist(const std::string& identifier, const std::string& version, const std::string& name) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" + identifier + "</string>"
           "<key>CFBundleName</key><string>" + name + "</string>"
           "<key>CFBundleVersion</key><string>" + version + "</string></dict></plist>";
}

std::vector<EntrySpec> bundle_entries(const std::string& name, const std::string& identifier, const std::string& version,
                                      const std::string& folder, std::string shared_object) {
    const std::string bundle = folder + name + ".vst3";
    return { { bundle + "/Contents/Info.plist", AE_IFREG, 0644, info_plist(identifier, version, name) },
             { bundle + "/Contents/x86_64-linux/" + name + ".so", AE_IFREG, 0755, std::move(shared_object) } };
}

} // namespace service_core::testing
