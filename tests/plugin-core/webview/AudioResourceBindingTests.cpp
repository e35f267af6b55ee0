#include "PageFixture.h"
#include "ScopedEnv.h"

#include <plugin-core/core/Log.h>
#include <plugin-core/nodes/AudioFileHelpers.h>
#include <plugin-core/webview/bindings/AudioResourceBindings.h>

#include <MessageLoop.h>
#include <UnansweredPort.h>

#include <httplib.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
    juce::File bundle = data.getFile().getChildFile("Pellix.vst3");
    PageFixture page;
    httplib::Server server;
    std::thread serverThread;
    int port = 0;
    std::string wav;
    std::atomic<bool> released { false };   // until then "/hang" holds its answer back

    ResourceFixture() {
        userFiles.createDirectory();
        juce::WavAudioFormat format;
        const auto encoded = brisel::writeBufferToMemoryBlock(format, brisel::toConstBufferView(dc(44100)), 44100, 16);
        wav.assign(static_cast<const char*>(encoded.value->getData()), encoded.value->getSize());
        userFiles.getChildFile("tone.wav").replaceWithData(encoded.value->getData(), encoded.value->getSize());
        bundle.getChildFile("Contents/Resources").createDirectory();
        bundle.getChildFile("Contents/Resources/tone.wav").replaceWithData(encoded.value->getData(), encoded.value->getSize());
        juce::File("/etc/passwd").createSymbolicLink(bundle.getChildFile("Contents/Resources/passwd.wav"), true);
        page.processor->prepareToPlay(48000, 64);

        server.Get("/tone.wav", [this](const httplib::Request&, httplib::Response& r) { r.set_content(wav, "audio/wav"); });
        server.Get("/text", [](const httplib::Request&, httplib::Response& r) { r.set_content("not audio", "text/plain"); });
        server.Get("/missing", [this](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content(wav, "audio/wav");   // an error page that would decode if taken as the asset
        });
        server.Get("/hang", [this](const httplib::Request&, httplib::Response& r) {
            while (!released)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            r.set_content("late", "text/plain");
        });
        port = server.bind_to_any_port("127.0.0.1");
        serverThread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())   // a stop before the loop runs would be lost
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ResourceFixture() {
        released = true;
        server.stop();
        serverThread.join();
        data.getFile().deleteRecursively();
    }

    std::string http(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string file(const char* name) const { return "file://" + userFiles.getChildFile(name).getFullPathName().toStdString(); }
    std::optional<juce::MemoryBlock> fetch(const std::string& url, const brisel::bindings::FetchLimits& limits = {}) const {
        return brisel::bindings::fetchAudioBytes(juce::URL(juce::String(url)), limits);
    }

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

TEST(AudioResourceBinding, TheLogShowsALoadsUrlWithoutItsPassword) {
    ResourceFixture f;
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    brisel::Log::logger->sinks().push_back(sink);   // no other thread logs before the load starts
    const auto url = "http://user:secret@127.0.0.1:" + std::to_string(f.port) + "/tone.wav";
    expectResource(*f.load(url, "with-password"), 48000, 1.0);
    brisel::Log::logger->sinks().pop_back();
    std::string logged;
    for (const auto& line : sink->last_formatted())
        logged += line;
    EXPECT_NE(logged.find("Loading audio resource: " + f.http("/tone.wav")), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
}

TEST(AudioResourceBinding, UnreadableOrHostileSourcesAnswerErrors) {
    ResourceFixture f;
    ASSERT_EQ(::mkfifo(f.userFiles.getChildFile("fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);
    struct Case { std::string url; std::string error; };
    const Case cases[] = {
        { f.file("none.wav"), "Failed to load local asset" },
        { "file:///etc/passwd", "Failed to create audio format reader for data" },   // readable, but no audio
        { f.file("../../../../../etc/passwd"), "Failed to create audio format reader for data" },
        { "file:///dev/zero", "Failed to load local asset" },   // endless
        { f.file("fifo.wav"), "Failed to load local asset" },   // would block the open for ever
        { "file:///proc/self/status", "Failed to load local asset" },
        { f.http("/missing"), "Failed to fetch asset" },
        { "http://127.0.0.1:1/nothing-listens", "Failed to fetch asset" },
        { "ftp://127.0.0.1/tone.wav", "Failed to fetch asset" },
        { f.http("/text"), "Failed to create audio format reader for data" },
    };
    int i = 0;
    for (const auto& c : cases)
        EXPECT_EQ(f.load(c.url, "r" + std::to_string(i++))->error, c.error) << c.url;
}

// Users load sounds from anywhere: any regular file they can read, but no folder or special file.
TEST(AudioResourceBinding, AnyRegularFileLoadsButNoFolderOrSpecialFile) {
    ResourceFixture f;
    const auto elsewhere = f.data.getFile().getChildFile("Music/tone.wav");   // outside every base folder
    elsewhere.getParentDirectory().createDirectory();
    ASSERT_TRUE(f.userFiles.getChildFile("tone.wav").copyFileTo(elsewhere));
    expectResource(*f.load("file://" + elsewhere.getFullPathName().toStdString(), "elsewhere"), 48000, 1.0);

    const auto resources = "file://" + f.bundle.getChildFile("Contents/Resources").getFullPathName().toStdString();
    EXPECT_TRUE(f.fetch(resources + "/tone.wav").has_value());
    EXPECT_TRUE(f.fetch(resources + "/passwd.wav").has_value());   // a link to a readable file
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(f.bundle.getChildFile("Contents/Resources/zero.wav"), true));
    EXPECT_FALSE(f.fetch(resources + "/zero.wav").has_value());
    EXPECT_FALSE(f.fetch("file://" + f.bundle.getFullPathName().toStdString()).has_value());
}

TEST(AudioResourceBinding, BodiesOverTheLimitAreRefused) {
    ResourceFixture f;
    EXPECT_TRUE(f.fetch(f.http("/tone.wav")).has_value());
    EXPECT_FALSE(f.fetch(f.http("/tone.wav"), { 1000, std::chrono::seconds(5) }).has_value());
    EXPECT_FALSE(f.fetch(f.file("tone.wav"), { 1000, std::chrono::seconds(5) }).has_value());
}

TEST(AudioResourceBinding, AStoppedProcessorEndsARemoteReadWhileItConnectsOrWaits) {
    ResourceFixture f;
    UnansweredPort unanswered;
    const std::string urls[] = { f.http("/hang"), "http://127.0.0.1:" + std::to_string(unanswered.port) + "/x.wav" };
    const brisel::bindings::FetchLimits limits { size_t { 1 } << 20, std::chrono::seconds(120) };
    for (const auto& url : urls) {
        std::atomic<bool> stop { false };
        auto stopping = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop = true;
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(f.fetch(url, { limits.maxBytes, limits.timeout, &stop }).has_value()) << url;
        // Ended by the stop, long before the time-out would have ended it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, limits.timeout / 4) << url;
    }
    EXPECT_FALSE(f.page.processor->stopFlag()->load());   // a live processor does not stop its reads
}

} // namespace
