#include "DesktopFixture.h"

#include <plugin-core/webview/bindings/DesktopBindings.h>

namespace {

using namespace brisel::test;
using choc::value::Value;

struct Desktop : DesktopFixture {
    std::vector<std::string>& requests() { return choc::ui::WebViewAccess::state(*page.view).desktopRequests; }
    juce::File file = userFiles.getChildFile("take.wav");
    Desktop() { file.replaceWithText("audio"); }
    std::string filePath() const { return file.getFullPathName().toStdString(); }
};

TEST(DesktopBindings, EditorFunctionsRefuseWithoutAnEditorBeforeLookingAtTheirArguments) {
    Desktop d;
    struct Case { const char* name; const char* refusal; };
    const Case cases[] = {
        { "__performDrag__", "cannot perform drag, editor does not exist!" },
        { "__dragFileFromDisk__", "cannot drag a file when the UI is hidden!" },
        { "__sendSpaceKeyEvent__", "cannot send space key event, editor does not exist!" },
        { "__sendBackspaceKeyEvent__", "cannot send backspace key event, editor does not exist!" },
        { "__sendWindowsKeyEvent__", "cannot send windows key event, editor does not exist!" },
        { "__dragResizeBottomRightCorner__", "cannot resize window, editor does not exist!" },
        { "__requestWindowSize__", "cannot resize window, editor does not exist!" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.page.call(c.name, "[]").error, c.refusal) << c.name;
        EXPECT_EQ(d.page.call(c.name, R"(["text", "", 1])").error, c.refusal) << c.name;
    }
    EXPECT_TRUE(d.requests().empty());

    d.openEditor();
    d.closeEditor();   // closed again: refused again
    EXPECT_EQ(d.page.call("__sendSpaceKeyEvent__").error, "cannot send space key event, editor does not exist!");
    EXPECT_TRUE(d.requests().empty());
}

TEST(DesktopBindings, DragsCarryTheTextOrTheCheckedFileAndTheDecodedImage) {
    Desktop d;
    d.openEditor();
    const auto png = juce::Base64::toBase64("\x89PNG-ish", 8).toStdString();   // 8 bytes
    EXPECT_EQ(d.call("__performDrag__", arguments({ Value("a take"), Value(png) })).value, "true");
    EXPECT_EQ(d.call("__performDrag__", arguments({ Value("no image"), Value("") })).value, "true");
    // Characters outside the alphabet are skipped; a data-URL prefix's letters are not, so it is no image.
    EXPECT_EQ(d.call("__performDrag__", arguments({ Value("spaced"), Value(png.substr(0, 4) + "\n " + png.substr(4)) })).error, "");
    EXPECT_EQ(d.call("__performDrag__", arguments({ Value("bad"), Value("data:image/png;base64," + png) })).error, "");
    EXPECT_EQ(d.call("__performDrag__", arguments({ Value("one") })).error, "Invalid arguments");
    EXPECT_EQ(d.call("__performDrag__", arguments({ Value("one"), Value(1) })).error, "Invalid arguments");
    EXPECT_EQ(d.call("__performDrag__", arguments({ Value("three"), Value(png), Value("extra") })).error, "Invalid arguments");

    EXPECT_EQ(d.call("__dragFileFromDisk__", arguments({ Value(d.filePath()), Value("") })).error, "");
    struct Case { Value args; std::string error; };
    const Case refused[] = {
        { arguments({ Value(d.userFiles.getFullPathName().toStdString()), Value("") }), "Dragged file does not exist on disk" },
        { arguments({ Value(d.filePath() + ".missing"), Value("") }), "Dragged file does not exist on disk" },
        { arguments({ Value("take.wav"), Value("") }), "Dragged file does not exist on disk" },
        { arguments({ Value("/proc/self/status"), Value("") }), "Dragged file does not exist on disk" },
        { arguments({ Value("/dev/null"), Value("") }), "Dragged file does not exist on disk" },
        { arguments({ Value(d.filePath()) }), "Invalid arguments" },
        { arguments({ Value(d.filePath()), Value(""), Value("extra") }), "Invalid arguments" },
    };
    for (const auto& c : refused)
        EXPECT_EQ(d.call("__dragFileFromDisk__", c.args).error, c.error) << choc::json::toString(c.args);

    const std::vector<std::string> expected = {
        "text drag a take 8", "text drag no image 0", "text drag spaced 8", "text drag bad 1",
        "file drag " + d.filePath() + " 0",
    };
    EXPECT_EQ(d.requests(), expected);

    choc::ui::WebViewAccess::state(*d.page.view).desktopResult = false;   // no drag could begin
    EXPECT_EQ(d.call("__performDrag__", arguments({ Value("t"), Value("") })).value, "false");
    EXPECT_EQ(d.call("__dragFileFromDisk__", arguments({ Value(d.filePath()), Value("") })).error, "External file drop failed");
}

TEST(DesktopBindings, ClipboardTakesReadableFilesAndFoldersOnly) {
    Desktop d;   // no editor needed
    EXPECT_EQ(d.call("__copyFileToClipboard__", arguments({ Value(d.filePath()), Value("ignored") })).value, "true");
    EXPECT_EQ(d.call("__copyFileToClipboard__", arguments({ Value(d.userFiles.getFullPathName().toStdString()) })).value, "true");
    for (const char* refused : { "/nowhere/at/all", "relative.wav", "/proc/self/environ", "/dev/zero", "/sys/kernel" })
        EXPECT_EQ(d.call("__copyFileToClipboard__", arguments({ Value(refused) })).value, "false") << refused;
    EXPECT_EQ(d.call("__copyFileToClipboard__", arguments({})).error, "Invalid arguments");
    EXPECT_EQ(d.call("__copyFileToClipboard__", arguments({ Value(3) })).error, "Invalid arguments");
    const std::vector<std::string> expected = { "clipboard " + d.filePath(), "clipboard " + d.userFiles.getFullPathName().toStdString() };
    EXPECT_EQ(d.requests(), expected);
}

// The keys go to the host's window (the real view's tests check where they land), never into the view;
// this editor is on no window, so they reach nobody.
TEST(DesktopBindings, KeyArgumentsAreCheckedAndNoKeyIsTypedIntoTheView) {
    Desktop d;
    d.openEditor();
    EXPECT_EQ(d.page.call("__sendSpaceKeyEvent__", "[1]").error, "");
    EXPECT_EQ(d.page.call("__sendBackspaceKeyEvent__").error, "");
    EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", "[13.7]").error, "");   // Return
    EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", "[65]").error, "");     // A
    EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", "[124]").error, "");    // F13: no Linux key, nothing sent
    EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", R"(["13"])").error, "Value is not an int64");
    EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", "[true]").error, "Value is not an int64");
    EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", "[]").error, "Invalid arguments");
    EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", "[1, 2]").error, "Invalid arguments");
    // A number that no int64 holds answers as a non-number does; one that is no key code sends nothing.
    for (const char* outOfRange : { "[1e300]", "[-1e300]", "[9223372036854775808]", "[18446744073709551615]", "[-9.3e18]" })
        EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", outOfRange).error, "Value is not an int64") << outOfRange;
    for (const char* noKey : { "[-9223372036854775808]", "[9.2e18]", "[-9.2e18]", "[4294967309]" })
        EXPECT_EQ(d.page.call("__sendWindowsKeyEvent__", noKey).error, "") << noKey;
    EXPECT_EQ(d.requests(), std::vector<std::string> {});
}

TEST(DesktopBindings, RequestedSizesAreReadLikeNumbersAndClampedIntoTheLimits) {
    Desktop d;
    d.openEditor();
    d.editor->setResizeLimits(420, 700, 2000, 1280);
    struct Case { const char* args; int width, height; std::string error; };
    const Case cases[] = {
        { "[5000, 50]", 2000, 700, "" },
        { R"(["800px", 900.9])", 800, 900, "" },
        { "[true, 1000]", 420, 1000, "" },
        { R"([null, {"w": 1}])", 420, 700, "" },
        { "[1e300, -1e300]", 2000, 700, "" },
        { "[640.99, 1279.5]", 640, 1279, "" },
        { "[900]", 640, 1279, "Index out of range" },   // unchanged
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.page.call("__requestWindowSize__", c.args).error, c.error) << c.args;
        EXPECT_EQ(d.editor->getWidth(), c.width) << c.args;
        EXPECT_EQ(d.editor->getHeight(), c.height) << c.args;
    }
}

TEST(DesktopBindings, TheCornerDragNeverMakesTheEditorSmallerThanItsMinimum) {
    Desktop d;
    d.openEditor();
    d.editor->setResizeLimits(420, 700, 2000, 1280);
    d.editor->setTopLeftPosition(100000, 100000);   // the pointer is above and to the left of it
    EXPECT_EQ(d.page.call("__dragResizeBottomRightCorner__", "[1, 2]").error, "");
    EXPECT_EQ(d.editor->getWidth(), 420);
    EXPECT_EQ(d.editor->getHeight(), 700);
}

TEST(DesktopBindings, ClipboardShortcutSwitchTakesABooleanOnly) {
    Desktop d;
    EXPECT_EQ(d.page.call("__enableMacOSClipboardShortcuts__", "[true, 5]").error, "");
    EXPECT_EQ(d.page.call("__enableMacOSClipboardShortcuts__", "[false]").error, "");
    EXPECT_EQ(d.page.call("__enableMacOSClipboardShortcuts__", "[1]").error, "Invalid arguments");
    EXPECT_EQ(d.page.call("__enableMacOSClipboardShortcuts__", "[]").error, "Invalid arguments");
}

TEST(DesktopBindings, WindowsKeyCodesMapToTheirLinuxKeys) {
    for (int code : { 0x30, 0x39, 0x41, 0x5a, 0x08, 0x20, 0x25, 0x28, 0x2e })
        EXPECT_TRUE(brisel::bindings::keysymForWindowsKeyCode(code).has_value()) << code;
    EXPECT_EQ(brisel::bindings::keysymForWindowsKeyCode(0x5a), 'z');
    EXPECT_FALSE(brisel::bindings::keysymForWindowsKeyCode(0x7c).has_value());
    EXPECT_FALSE(brisel::bindings::keysymForWindowsKeyCode(-1).has_value());
}

} // namespace
