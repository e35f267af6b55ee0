#include "BundleCheck.h"

#include "service-core/common/UniqueFd.h"
#include "service-core/gear/InfoPlist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace service_core::install {
namespace {

namespace fs = std::filesystem;

// Reads exactly `size` bytes at `offset`; false when the file ends first or the read fails.
bool read_at(int fd, void* into, size_t size, off_t offset) {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<size_t>(got);
        offset += got;
    }
    return true;
}

bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) { return offset <= size && length <= size - offset; }

} // namespace

Expected<void> check_shared_object(const fs::path& file) {
    const UniqueFd in(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return errno == ENOENT ? Error("it is missing") : Error("it cannot be opened", os_error(errno));
    struct stat status {};
    if (::fstat(in.get(), &status) != 0)
        return os_error(errno);
    if (!S_ISREG(status.st_mode))
        return Error("it is not a plain file");
    const auto size = static_cast<std::uint64_t>(status.st_size);
    Elf64_Ehdr header {};
    if (!read_at(in.get(), &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return Error("it is not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_machine != EM_X86_64)
        return Error("it is not built for x86-64");
    if (header.e_type != ET_DYN)
        return Error("it is not a shared object");
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
        !fits(header.e_phoff, std::uint64_t(header.e_phnum) * sizeof(Elf64_Phdr), size))
        return Error("it is cut short: its program headers lie past its end");
    if (header.e_shnum > 0 && (header.e_shentsize != sizeof(Elf64_Shdr) ||
                               !fits(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr), size)))
        return Error("it is cut short: its section headers lie past its end");
    bool dynamic = false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment {};
        if (!read_at(in.get(), &segment, sizeof segment, static_cast<off_t>(header.e_phoff + i * sizeof(Elf64_Phdr))))
            return Error("it is cut short: its program headers lie past its end");
        if ((segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC) && !fits(segment.p_offset, segment.p_filesz, size))
            return Error("it is cut short: a segment lies past its end");
        dynamic = dynamic || segment.p_type == PT_DYNAMIC;
    }
    if (!dynamic)
        return Error("it is not a shared object: it has no dynamic section");
    return {};
}

Expected<void> check_bundle(const fs::path& bundle, const std::vector<AcceptedBundle>& accepted) {
    const std::string name = bundle.filename().native();
    const auto wanted = std::find_if(accepted.begin(), accepted.end(), [&name](const AcceptedBundle& a) { return a.name == name; });
    if (wanted == accepted.end())
        return Error("the bundle \"" + name + "\" is not one this installer installs");
    const std::string shown = "the bundle \"" + name + "\" ";
    auto plist = gear::read_info_plist(bundle.native());
    if (!plist)
        return Error(shown + "has no readable Contents/Info.plist", plist.error());
    auto identifier = plist->string("CFBundleIdentifier");
    if (!identifier || !*identifier || **identifier != wanted->bundle_identifier)
        return Error(shown + "does not name the bundle identifier " + wanted->bundle_identifier + " in its Info.plist");
    if (wanted->version) {
        auto plugin = plist->installed_plugin(bundle.native());
        if (!plugin)
            return Error(shown + "has no readable version in its Info.plist", plugin.error());
        if (plugin->version != *wanted->version)
            return Error(shown + "carries version " + plugin->version + ", not the announced " + *wanted->version);
    }
    const fs::path library = fs::path("Contents") / "x86_64-linux" / (bundle.stem().native() + ".so");
    if (auto whole = check_shared_object(bundle / library); !whole) {
        const std::string message = shown + "is not whole: " + library.native() + ": " + whole.error().message;
        return whole.error().cause ? Error(message, *whole.error().cause) : Error(message);
    }
    return {};
}

} // namespace service_core::install
