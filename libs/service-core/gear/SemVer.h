#pragma once
// Semantic versions (Semantic Versioning 2.0.0) with two ways in: the strict parse that versions from the
// service must pass, and the lenient reading of installed bundles' version texts. Versions order by
// major, minor and patch, then by pre-release precedence, then by build metadata.

#include "service-core/common/Error.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace service_core::gear {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;     // dot-separated pre-release identifiers; empty: none
    std::vector<std::string> build;   // dot-separated build metadata identifiers; empty: none

    // MAJOR.MINOR.PATCH[-pre][+build], no prefix, no white space, no leading zeros in numbers.
    static Expected<SemVer> parse(std::string_view text);

    // The first three dot-separated parts as unsigned numbers (an optional "+", then digits); a part that
    // is anything else reads as 0; fewer than three parts give 0.0.0. Never fails.
    static SemVer parse_lenient(std::string_view text);

    std::string to_string() const;

    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

} // namespace service_core::gear
