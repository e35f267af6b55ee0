/*
 * Parses numbers strictly and wraps the same parsers in CLI11 validators, so a value checked by an
 * option and one parsed by hand obey the same rule. A parser answers with nothing on bad text; a
 * validator answers with an empty string when the text is good and with the message otherwise.
 */
#include "NumberOptions.h"

#include <charconv>
#include <cmath>
#include <sstream>

namespace brisel::host {

namespace {

// Stream formatting keeps the messages short: 5.0 reads "5", where std::to_string would give
// "5.000000".
std::string numberText(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

std::optional<double> finiteNumber(const std::string& text) {
    double value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so "12x" is caught by the end check.
    // It does accept "nan" and "inf", which is why isfinite is needed.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

CLI::Validator finiteIn(double min, double max) {
    const auto rule = "takes a number from " + numberText(min) + " to " + numberText(max);
    return CLI::Validator(
        [min, max, rule](std::string& text) {
            const auto value = finiteNumber(text);
            return value && *value >= min && *value <= max ? std::string() : rule + ": " + text;
        },
        "NUMBER in [" + numberText(min) + ", " + numberText(max) + "]");
}

CLI::Validator wholeIn(int min, int max) {
    const auto rule = "takes a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, rule](std::string& text) {
            const auto value = wholeNumber(text);
            return value && *value >= min && *value <= max ? std::string() : rule + ": " + text;
        },
        "INT in [" + std::to_string(min) + ", " + std::to_string(max) + "]");
}

} // namespace brisel::host
