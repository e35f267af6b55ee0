#include "PageFixture.h"

#include <plugin-core/core/SecureTokenStore.h>

#include <MessageLoop.h>
#include <TestTokens.h>

#include <gtest/gtest.h>

namespace {

using namespace brisel::test;

std::string textArgument(const std::string& text) {
    auto args = choc::value::createEmptyArray();
    args.addArrayElement(text);
    return choc::json::toString(args);
}

// Every credentials update, and whether the page had its answer when it came.
struct CredentialsTap {
    std::vector<std::string> updates;
    std::vector<bool> answeredBefore;
    std::shared_ptr<Answer> pending;
    std::function<void()> disconnect;

    explicit CredentialsTap(brisel::IntegrationAudioProcessor& processor) {
        disconnect = processor.listenToCredentialsUpdated([this](std::string text) {
            updates.push_back(std::move(text));
            answeredBefore.push_back(pending && pending->answered);
        });
    }
    ~CredentialsTap() { disconnect(); }
};

std::shared_ptr<Answer> settle(PageFixture& page, CredentialsTap& tap, const std::string& name, const std::string& args) {
    auto answer = page.start(name, args);
    tap.pending = answer;
    EXPECT_TRUE(pumpUntil([&] { return answer->answered; })) << name;
    pumpFor(std::chrono::milliseconds(20));   // an update that would wrongly follow the answer
    return answer;
}

TEST(CredentialBindings, NoTokenFileLoadsTheEmptyTextAndStillAnnouncesIt) {
    PageFixture page;
    CredentialsTap tap(*page.processor);
    const auto answer = settle(page, tap, "__getAuthCredentials__", "[1, 2]");   // arguments are ignored
    EXPECT_EQ(answer->error, "");
    EXPECT_EQ(answer->value, "\"\"");
    EXPECT_EQ(tap.updates, std::vector<std::string> { "" });
    EXPECT_EQ(tap.answeredBefore, std::vector<bool> { false });
}

TEST(CredentialBindings, AStoredTokenIsAnnouncedBeforeTheAnswerAndLoadsAgainInANewInstance) {
    const auto token = testToken();
    juce::File dataFolder;
    {
        PageFixture page;
        dataFolder = page.folder.getFile();
        CredentialsTap tap(*page.processor);
        const auto stored = settle(page, tap, "__storeAuthCredentials__", textArgument(token));
        EXPECT_EQ(stored->error, "");
        EXPECT_EQ(stored->value, "null");
        const auto loaded = settle(page, tap, "__getAuthCredentials__", "[]");
        EXPECT_EQ(loaded->error, "");
        EXPECT_TRUE(loaded->value == choc::json::toString(choc::value::Value(token)));
        EXPECT_TRUE(tap.updates == std::vector<std::string>({ token, token }));
        EXPECT_EQ(tap.answeredBefore, std::vector<bool>({ false, false }));
        EXPECT_TRUE(dataFolder.getChildFile("info.cache").existsAsFile());
        // Keep the data folder for the next instance.
        dataFolder.getChildFile("info.cache").copyFileTo(dataFolder.getSiblingFile(dataFolder.getFileName() + ".kept"));
    }
    const auto kept = dataFolder.getSiblingFile(dataFolder.getFileName() + ".kept");
    PageFixture next;
    kept.moveFileTo(next.folder.getFile().getChildFile("info.cache"));
    CredentialsTap tap(*next.processor);
    const auto loaded = settle(next, tap, "__getAuthCredentials__", "[]");
    EXPECT_TRUE(loaded->value == choc::json::toString(choc::value::Value(token)));
}

TEST(CredentialBindings, ArgumentAndStoreFailuresAnswerTheirTextsAndAnnounceNothing) {
    PageFixture page;
    CredentialsTap tap(*page.processor);
    EXPECT_EQ(page.call("__storeAuthCredentials__", "[]").error, "Invalid arguments");
    EXPECT_EQ(page.call("__storeAuthCredentials__", "[5]").error, "Value is not a string");

    page.folder.getFile().getChildFile("info.cache").createDirectory();   // the token file cannot be written
    EXPECT_EQ(settle(page, tap, "__storeAuthCredentials__", textArgument(testToken()))->error, "Failed to store secore token");
    page.folder.getFile().getChildFile("info.cache").deleteRecursively();
    page.folder.getFile().getChildFile("info.cache").replaceWithText("not enciphered");
    EXPECT_EQ(settle(page, tap, "__getAuthCredentials__", "[]")->error, "Failed to read secure token");
    EXPECT_TRUE(tap.updates.empty());
}

TEST(CredentialBindings, TokenJobsRunOneAtATimeInTheOrderQueued) {
    PageFixture page;
    CredentialsTap tap(*page.processor);
    std::vector<std::shared_ptr<Answer>> answers;
    for (int i = 0; i < 12; ++i) {
        answers.push_back(page.start("__storeAuthCredentials__", textArgument(testToken(std::to_string(i)))));
        answers.push_back(page.start("__getAuthCredentials__", "[]"));
    }
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a->answered; }); }));
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(answers[2 * i + 1]->value == choc::json::toString(choc::value::Value(testToken(std::to_string(i))))) << i;
    ASSERT_EQ(tap.updates.size(), 24u);
    EXPECT_TRUE(tap.updates.back() == testToken("11"));
}

} // namespace
