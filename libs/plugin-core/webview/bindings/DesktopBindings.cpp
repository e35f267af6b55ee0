#include "DesktopBindings.h"

#include "LocalPaths.h"
#include "PageFileLimits.h"

#include "../HostWindowKeys.h"
#include "../../core/IntegrationAudioProcessor.h"

#include <climits>
#include <cstdlib>

namespace brisel::bindings {

namespace {

constexpr const char* dragWithoutEditor = "cannot perform drag, editor does not exist!";
constexpr const char* fileDragWithoutEditor = "cannot drag a file when the UI is hidden!";
constexpr const char* spaceWithoutEditor = "cannot send space key event, editor does not exist!";
constexpr const char* backspaceWithoutEditor = "cannot send backspace key event, editor does not exist!";
constexpr const char* windowsKeyWithoutEditor = "cannot send windows key event, editor does not exist!";
constexpr const char* resizeWithoutEditor = "cannot resize window, editor does not exist!";
constexpr const char* draggedFileMissing = "Dragged file does not exist on disk";
constexpr const char* fileDropFailed = "External file drop failed";

constexpr std::uint32_t spaceKeysym = 0x0020;
constexpr std::uint32_t backspaceKeysym = 0xff08;

// The page's drag image: standard Base64 with anything outside the alphabet skipped. Too long a text,
// or one that still does not decode, gives bytes that are no image (a drag without a picture).
std::vector<std::uint8_t> dragImage(std::string_view base64) {
    static const std::vector<std::uint8_t> noImage { 0 };
    if (base64.size() > maxFileDataBytes())
        return noImage;
    std::string kept;
    for (char c : base64)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
            kept += c;
    juce::MemoryOutputStream out;
    if (!juce::Base64::convertFromBase64(out, juce::StringRef(kept.c_str())))
        return kept.empty() ? std::vector<std::uint8_t> {} : noImage;
    const auto* bytes = static_cast<const std::uint8_t*>(out.getData());
    return { bytes, bytes + out.getDataSize() };
}

// A size clamped into the editor's limits (from 1 to the largest int without a constrainer), the
// position kept.
void setEditorSize(juce::AudioProcessorEditor& editor, long long width, long long height) {
    long long minWidth = 1, minHeight = 1, maxWidth = INT_MAX, maxHeight = INT_MAX;
    if (const auto* limits = editor.getConstrainer()) {
        minWidth = limits->getMinimumWidth();
        minHeight = limits->getMinimumHeight();
        maxWidth = limits->getMaximumWidth();
        maxHeight = limits->getMaximumHeight();
    }
    editor.setSize(static_cast<int>(std::clamp(width, minWidth, maxWidth)), static_cast<int>(std::clamp(height, minHeight, maxHeight)));
}

// Numbers as they are, a boolean as 0 or 1, a text as the number it begins with, anything else 0;
// truncated toward zero. A missing argument throws "Index out of range".
long long windowLength(const choc::value::ValueView& args, size_t index) {
    const auto value = args[index];
    double number = 0;
    if (value.isInt() || value.isFloat())
        number = value.getFloat64();
    else if (value.isBool())
        number = value.getBool() ? 1 : 0;
    else if (value.isString())
        number = std::strtod(std::string(value.getString()).c_str(), nullptr);
    if (!(number > static_cast<double>(LLONG_MIN) && number < static_cast<double>(LLONG_MAX)))
        return number > 0 ? LLONG_MAX : (number < 0 ? LLONG_MIN : 0);   // out of range, infinite or NaN (0)
    return static_cast<long long>(number);
}

void sendKey(const Reply& reply, IntegrationAudioProcessor& processor, const char* refusal, std::uint32_t keysym) {
    auto* editor = processor.getActiveEditor();
    if (editor == nullptr)
        return reply({}, refusal);
    sendKeyToHostWindow(*editor, keysym);   // an editor on no window yet hands nothing on
    reply({}, {});
}

} // namespace

void performDrag(const choc::value::ValueView& args, Reply&& reply, choc::ui::WebView& view, IntegrationAudioProcessor& processor) {
    if (processor.getActiveEditor() == nullptr)
        return reply({}, dragWithoutEditor);
    if (!areStringArguments(args, 2))
        return reply({}, invalidArguments);
    view.startTextDrag(std::string(args[0].getString()), dragImage(args[1].getString()),
                       [reply = std::move(reply)](bool started) { reply(choc::value::Value(started), {}); });
}

void dragFileFromDisk(const choc::value::ValueView& args, Reply&& reply, choc::ui::WebView& view, IntegrationAudioProcessor& processor) {
    if (processor.getActiveEditor() == nullptr)
        return reply({}, fileDragWithoutEditor);
    if (!areStringArguments(args, 2))
        return reply({}, invalidArguments);
    const auto file = userReadableLocalPath(std::string(args[0].getString()), LocalEntry::regularFile);
    if (!file)
        return reply({}, draggedFileMissing);
    view.startFileDrag(file->getFullPathName().toStdString(), dragImage(args[1].getString()),
                       [reply = std::move(reply)](bool started) { started ? reply({}, {}) : reply({}, fileDropFailed); });
}

void copyFileToClipboard(const choc::value::ValueView& args, Reply&& reply, choc::ui::WebView& view) {
    if (!isStringArgument(args, 0))
        return reply({}, invalidArguments);
    const auto entry = userReadableLocalPath(std::string(args[0].getString()), LocalEntry::regularFileOrFolder);
    if (!entry)
        return reply(choc::value::Value(false), {});   // the clipboard keeps what it had
    view.copyFileToClipboard(entry->getFullPathName().toStdString(),
                             [reply = std::move(reply)](bool copied) { reply(choc::value::Value(copied), {}); });
}

void sendSpaceKeyEvent(const Reply& reply, IntegrationAudioProcessor& processor) {
    sendKey(reply, processor, spaceWithoutEditor, spaceKeysym);
}

void sendBackspaceKeyEvent(const Reply& reply, IntegrationAudioProcessor& processor) {
    sendKey(reply, processor, backspaceWithoutEditor, backspaceKeysym);
}

void sendWindowsKeyEvent(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    auto* editor = processor.getActiveEditor();
    if (editor == nullptr)
        return reply({}, windowsKeyWithoutEditor);
    if (argumentCount(args) != 1)
        return reply({}, invalidArguments);
    const auto code = args[0].getInt64();   // throws "Value is not an int64" for other kinds
    if (code >= INT_MIN && code <= INT_MAX)
        if (const auto keysym = keysymForWindowsKeyCode(static_cast<int>(code)))
            sendKeyToHostWindow(*editor, *keysym);
    reply({}, {});
}

void dragResizeBottomRightCorner(const Reply& reply, IntegrationAudioProcessor& processor) {
    auto* editor = processor.getActiveEditor();
    if (editor == nullptr)
        return reply({}, resizeWithoutEditor);
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    const auto topLeft = editor->getScreenPosition();
    setEditorSize(*editor, mouse.x - topLeft.x, mouse.y - topLeft.y);
    reply({}, {});
}

void requestWindowSize(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    auto* editor = processor.getActiveEditor();
    if (editor == nullptr)
        return reply({}, resizeWithoutEditor);
    const auto width = windowLength(args, 0);
    const auto height = windowLength(args, 1);
    setEditorSize(*editor, width, height);
    reply({}, {});
}

void enableMacOSClipboardShortcuts(const choc::value::ValueView& args, const Reply& reply, IntegrationAudioProcessor& processor) {
    if (argumentCount(args) < 1 || !args[0].isBool())
        return reply({}, invalidArguments);
    processor.enableWebViewMacOSClipboardShortcuts(args[0].getBool());
    reply({}, {});
}

std::optional<std::uint32_t> keysymForWindowsKeyCode(int code) {
    if ((code >= '0' && code <= '9'))
        return static_cast<std::uint32_t>(code);
    if (code >= 'A' && code <= 'Z')
        return static_cast<std::uint32_t>(code - 'A' + 'a');
    switch (code) {
        case 0x08: return backspaceKeysym;
        case 0x09: return 0xff09;   // Tab
        case 0x0d: return 0xff0d;   // Return
        case 0x1b: return 0xff1b;   // Escape
        case 0x20: return spaceKeysym;
        case 0x25: return 0xff51;   // Left
        case 0x26: return 0xff52;   // Up
        case 0x27: return 0xff53;   // Right
        case 0x28: return 0xff54;   // Down
        case 0x2e: return 0xffff;   // Delete
        default: return std::nullopt;
    }
}

} // namespace brisel::bindings
