#include "PageFixture.h"
#include "ScopedEnv.h"

#include <plugin-core/nodes/AudioFileHelpers.h>
#include <plugin-core/webview/bindings/AudioResourceBindings.h>

#include <MessageLoop.h>

#include <httplib.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace brisel::test;

juce::AudioBuffer<float> dc(int frames) {
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.25f);
    return buffer;
}

// The page's user files inside a temporary data folder, a prepared runtime, and a loopback HTTP server.
struct ResourceFixture {
    juce::TemporaryFile data;
    ScopedEnv xdg { "XDG_DATA_HOME", data.getFile().getFullPathName().toStdString() };
    juce::File userFiles = data.getFile().getChildFile("Brisel/Plug-in");
    PageFixture page;
    httplib::Server server;
    std::thread serverThread;
    int port = 0;
    std::string wav;

    ResourceFixture() {
        userFiles.createDirectory();
        juce::WavAudioFormat format;
        const auto encoded = brisel::writeBufferToMemoryBlock(format, brisel::toConstBufferView(dc(44100)), 44100, 16);
        wav.assign(static_cast<const char*>(encoded.value->getData()), encoded.value->getSize());
        userFiles.getChildFile("tone.wav").replaceWithData(encoded.value->getData(), encoded.value->getSize());
        page.processor->prepareToPlay(48000, 64);

        server.Get("/tone.wav", [this](const httplib::Request&, httplib::Response& r) { r.set_content(wav, "audio/wav"); });
        server.Get("/text", [](const httplib::Request&, httplib::Response& r) { r.set_content("not audio", "text/plain"); });
        server.Get("/missing", [this](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content(wav, "audio/wav");   // an error page that would decode if taken as the asset
        });
        port = server.bind_to_any_port("127.0.0.1");
        serverThread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())   // a stop before the loop runs would be lost
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ResourceFixture() {
        server.stop();
        serverThread.join();
        data.getFile().deleteRecursively();
    }

    std::string http(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string file(const char* name) const { return "file://" + userFiles.getChildFile(name).getFullPathName().toStdString(); }

    std::shared_ptr<Answer> load(const std::string& url, const std::string& name) {
        auto args = choc::value::createEmptyArray();
        args.addArrayElement(url);
        args.addArrayElement(name);
        auto answer = page.start("__loadAudioResource__", choc::json::toString(args));
        EXPECT_TRUE(pumpUntil([&] { return answer->answered; }, std::chrono::seconds(20))) << url;
        return answer;
    }
};

void expectResource(const Answer& answer, double sampleRate, double durationSeconds) {
    ASSERT_EQ(answer.error, "");
    const auto value = choc::json::parse(answer.value);
    EXPECT_EQ(value["sampleRate"].getFloat64(), sampleRate);
    EXPECT_NEAR(value["durationSeconds"].getFloat64(), durationSeconds, 1e-9);
}

TEST(AudioResourceBinding, ArgumentsMustBeTwoTexts) {
    ResourceFixture f;
    struct Case { const char* arguments; const char* error; };
    const Case cases[] = { { "[]", "Invalid arguments" }, { R"(["a", "b", "c"])", "Invalid arguments" },
                           { R"([1, "x"])", "Invalid arguments; must be string type!" },
                           { R"(["file:///x.wav", 2])", "Invalid arguments; must be string type!" } };
    for (const auto& c : cases)
        EXPECT_EQ(f.page.call("__loadAudioResource__", c.arguments).error, c.error) << c.arguments;
}

TEST(AudioResourceBinding, LocalAndRemoteFilesLoadAtTheRuntimeRate) {
    ResourceFixture f;
    expectResource(*f.load(f.file("tone.wav"), "local"), 48000, 1.0);   // 44100 frames at 44.1 kHz -> 48000
    expectResource(*f.load(f.http("/tone.wav"), "remote"), 48000, 1.0);
    // A loaded name answers at once, whatever the URL.
    auto args = choc::value::createEmptyArray();
    args.addArrayElement("https://example.invalid/other.wav");
    args.addArrayElement("local");
    const auto cached = f.page.start("__loadAudioResource__", choc::json::toString(args));
    ASSERT_TRUE(cached->answered);
    expectResource(*cached, 48000, 1.0);
}

TEST(AudioResourceBinding, UnreadableOrHostileSourcesAnswerErrors) {
    ResourceFixture f;
    struct Case { std::string url; std::string error; };
    const Case cases[] = {
        { f.file("none.wav"), "Failed to load local asset" },
        { "file:///etc/passwd", "Failed to load local asset" },
        { f.file("../../../../../etc/passwd"), "Failed to load local asset" },
        { "file:///dev/zero", "Failed to load local asset" },
        { f.http("/missing"), "Failed to fetch asset" },
        { "http://127.0.0.1:1/nothing-listens", "Failed to fetch asset" },
        { "ftp://127.0.0.1/tone.wav", "Failed to fetch asset" },
        { f.http("/text"), "Failed to create audio format reader for data" },
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(f.load(c.url, "r" + std::to_string(i++))->error, c.error) << c.url;
}

TEST(AudioResourceBinding, BodiesOverTheLimitAreRefused) {
    ResourceFixture f;
    const juce::URL url(juce::String(f.http("/tone.wav")));
    EXPECT_TRUE(brisel::bindings::fetchAudioBytes(url, *f.page.processor).has_value());
    EXPECT_FALSE(brisel::bindings::fetchAudioBytes(url, *f.page.processor, { 1000, std::chrono::seconds(5) }).has_value());
    const juce::URL local(juce::File(juce::String(f.file("tone.wav").substr(7))));
    EXPECT_FALSE(brisel::bindings::fetchAudioBytes(local, *f.page.processor, { 1000, std::chrono::seconds(5) }).has_value());
}

TEST(AudioResourceBinding, AStoppedProcessorEndsARemoteRead) {
    ResourceFixture f;
    const juce::URL url(juce::String(f.http("/tone.wav")));
    const std::atomic<bool> stopped { true };
    EXPECT_FALSE(brisel::bindings::fetchAudioBytes(url, *f.page.processor, { size_t { 1 } << 20, std::chrono::seconds(5), &stopped }).has_value());
    EXPECT_FALSE(f.page.processor->stopFlag()->load());   // a live processor does not stop its reads
}

} // namespace
