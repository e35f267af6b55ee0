#pragma once
// A page whose processor can show a bare editor, in a temporary HOME (with a Downloads folder) and
// temporary XDG folders, with stand-ins on PATH for the desktop's programs (gdbus, xdg-open) that
// record the arguments they are started with.

#include "PageFixture.h"
#include "ScopedEnv.h"

#include <MessageLoop.h>

#include <gtest/gtest.h>

namespace brisel::test {

struct BareEditor : juce::AudioProcessorEditor {
    explicit BareEditor(juce::AudioProcessor& p) : AudioProcessorEditor(p) { setSize(500, 800); }
    void paint(juce::Graphics&) override {}
};

struct DesktopFixture {
    juce::TemporaryFile rootFile;
    juce::File root = rootFile.getFile();
    bool made = root.getChildFile("home/Downloads").createDirectory().wasOk() && root.getChildFile("bin").createDirectory().wasOk();
    ScopedEnv home { "HOME", root.getChildFile("home").getFullPathName().toStdString() };
    ScopedEnv data { "XDG_DATA_HOME", root.getChildFile("data").getFullPathName().toStdString() };
    ScopedEnv run { "XDG_RUNTIME_DIR", std::nullopt };
    ScopedEnv cache { "XDG_CACHE_HOME", root.getChildFile("cache").getFullPathName().toStdString() };
    ScopedEnv downloads { "XDG_DOWNLOAD_DIR", std::nullopt };
    ScopedEnv config { "XDG_CONFIG_HOME", std::nullopt };   // the temporary HOME's, which names no folders
    ScopedEnv path { "PATH", root.getChildFile("bin").getFullPathName().toStdString() + ":" + std::getenv("PATH") };
    juce::File userFiles = root.getChildFile("data/Brisel/Plug-in");
    juce::File downloadsFolder = root.getChildFile("home/Downloads");
    PageFixture page { ProcessorOptions { .editorFactory = [](IntegrationAudioProcessor& p) { return new BareEditor(p); } } };
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    DesktopFixture() {
        userFiles.createDirectory();
        fakeProgram("gdbus", 0);
        fakeProgram("xdg-open", 0);
    }
    ~DesktopFixture() {
        editor.reset();
        root.deleteRecursively();
    }

    void openEditor() { editor.reset(page.processor->createEditorIfNeeded()); }
    void closeEditor() { editor.reset(); }

    // A program that writes its arguments, one a line, to <root>/<name>.args and exits with status.
    void fakeProgram(const std::string& name, int status) {
        const auto program = root.getChildFile("bin").getChildFile(name);
        const auto record = root.getChildFile(name + ".args").getFullPathName();
        program.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".part' && mv '" + record + ".part' '" + record
                                + "'\nexit " + juce::String(status) + "\n",
                                false, false, "\n");
        program.setExecutePermission(true);
    }
    // The arguments the program was started with, once it has been; empty when it was not within the limit.
    std::vector<std::string> startedWith(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto record = root.getChildFile(name + ".args");
        if (!pumpUntil([&] { return record.existsAsFile(); }, limit))
            return {};
        juce::StringArray lines;
        record.readLines(lines);
        lines.removeEmptyStrings(false);
        std::vector<std::string> result;
        for (const auto& line : lines)
            result.push_back(line.toStdString());
        return result;
    }

    Answer call(const std::string& name, const choc::value::Value& args) { return page.call(name, choc::json::toString(args)); }
};

inline choc::value::Value arguments(std::initializer_list<choc::value::Value> values) {
    auto args = choc::value::createEmptyArray();
    for (const auto& v : values)
        args.addArrayElement(v);
    return args;
}

inline std::string jsonText(const std::string& text) { return choc::json::toString(choc::value::Value(text)); }

} // namespace brisel::test
