#pragma once
// The host's one rule for numbers on its command line: the whole text is a finite number in the
// option's range. The options CLI11 reads check it through finiteIn and wholeIn; the options the host
// parses itself (a tempo ramp, a batch's time) read their numbers through finiteNumber and wholeNumber.

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace brisel::host {

// The whole text as a finite decimal number (no "nan", "inf", hexadecimal or trailing characters).
std::optional<double> finiteNumber(const std::string& text);
// The whole text as a decimal integer that fits an int.
std::optional<int> wholeNumber(const std::string& text);

// Refuse what is not a finite number from min to max, as "takes a number from MIN to MAX: TEXT"
// (CLI11 puts the option's name before it).
CLI::Validator finiteIn(double min, double max);
// The same for whole numbers: "takes a whole number from MIN to MAX: TEXT".
CLI::Validator wholeIn(int min, int max);

} // namespace brisel::host
