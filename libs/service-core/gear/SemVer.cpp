#include "SemVer.h"

#include <algorithm>
#include <charconv>

namespace service_core::gear {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> to_number(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

Expected<std::uint64_t> parse_core_number(std::string_view text, const char* which) {
    if (!is_digits(text))
        return Error(std::string("unexpected character in ") + which + " version number");
    if (text.size() > 1 && text[0] == '0')
        return Error(std::string("invalid leading zero in ") + which + " version number");
    const auto value = to_number(text);
    if (!value)
        return Error(std::string("value of ") + which + " version number exceeds u64::MAX");
    return *value;
}

// Numbers compare by value even when they are too long for 64 bits: without leading zeros, a longer
// digit string is larger, and equal lengths compare as text. Equal values then order by length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    const auto significant = [](std::string_view digits) {
        const auto first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view {} : digits.substr(first);
    };
    const auto sa = significant(a), sb = significant(b);
    if (sa.size() != sb.size())
        return sa.size() <=> sb.size();
    if (const auto order = sa.compare(sb); order != 0)
        return order <=> 0;
    return a.size() <=> b.size();
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool na = is_digits(a[i]), nb = is_digits(b[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (na && nb)
            order = compare_numeric(a[i], b[i]);
        else if (na != nb)
            order = na ? std::strong_ordering::less : std::strong_ordering::greater;
        else
            order = a[i].compare(b[i]) <=> 0;
        if (order != 0)
            return order;
    }
    return a.size() <=> b.size();
}

} // namespace

Expected<SemVer> SemVer::parse(std::string_view text) {
    if (text.empty())
        return Error("empty string, expected a semver version");
    std::string_view rest = text;
    std::string_view build_text, pre_text;
    bool has_build = false, has_pre = false;
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_text = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_text = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    const auto core = split(rest, '.');
    if (core.size() != 3)
        return Error("expected major.minor.patch");
    SemVer version;
    const char* names[] = { "major", "minor", "patch" };
    std::uint64_t* fields[] = { &version.major, &version.minor, &version.patch };
    for (int i = 0; i < 3; ++i) {
        auto number = parse_core_number(core[i], names[i]);
        if (!number)
            return number.error();
        *fields[i] = *number;
    }
    if (has_pre) {
        for (const auto identifier : split(pre_text, '.')) {
            if (!is_identifier(identifier))
                return Error("invalid pre-release identifier");
            if (is_digits(identifier) && identifier.size() > 1 && identifier[0] == '0')
                return Error("invalid leading zero in pre-release identifier");
            version.pre.emplace_back(identifier);
        }
    }
    if (has_build) {
        for (const auto identifier : split(build_text, '.')) {
            if (!is_identifier(identifier))
                return Error("invalid build metadata identifier");
            version.build.emplace_back(identifier);
        }
    }
    return version;
}

SemVer SemVer::parse_lenient(std::string_view text) {
    const auto parts = split(text, '.');
    if (parts.size() < 3)
        return {};
    const auto read = [](std::string_view part) -> std::uint64_t {
        if (part.starts_with('+'))
            part.remove_prefix(1);
        if (!is_digits(part))
            return 0;
        return to_number(part).value_or(0);
    };
    SemVer version;
    version.major = read(parts[0]);
    version.minor = read(parts[1]);
    version.patch = read(parts[2]);
    return version;
}

std::string SemVer::to_string() const {
    std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    const auto join = [&](char lead, const std::vector<std::string>& identifiers) {
        for (size_t i = 0; i < identifiers.size(); ++i)
            text.append(1, i == 0 ? lead : '.').append(identifiers[i]);
    };
    join('-', pre);
    join('+', build);
    return text;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (const auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A release ranks above its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (const auto order = compare_identifiers(a.pre, b.pre); order != 0)
        return order;
    return compare_identifiers(a.build, b.build);
}

} // namespace service_core::gear
