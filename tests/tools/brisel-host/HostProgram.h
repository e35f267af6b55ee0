#pragma once
// Runs the host program as a child process, for the tests of its commands.

#include <juce_core/juce_core.h>

#include <utility>

namespace brisel::test {

// Answers the exit code and what the program printed on both streams; 254 when it outlasts the timeout,
// 255 when it cannot start.
inline std::pair<juce::uint32, juce::String> runHost(const juce::StringArray& arguments, int timeoutMs = 20000) {
    juce::ChildProcess child;
    if (!child.start(arguments, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return { 255u, "cannot start " + arguments[0] };
    const auto output = child.readAllProcessOutput();
    if (!child.waitForProcessToFinish(timeoutMs))
        return { 254u, output };
    return { child.getExitCode(), output };
}

} // namespace brisel::test
