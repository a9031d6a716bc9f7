// The web renderer's rules that need no page: when it starts, the sandbox
// choice, which addresses load, cursor names, text conversion, how client
// input becomes GDK events, the pixel copy, and the application's loop.

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <cstdlib>
#include <optional>

#include "foundation/Log.h"
#include "tests/support/Requirement.h"
#include "tests/webrenderer/WebPageTestSupport.h"
#include "webrenderer/WebRenderer.h"
#include "webrenderer/internal/EngineRules.h"
#include "webrenderer/internal/InputMapping.h"
#include "webrenderer/internal/PixelCopy.h"
#include "webrenderer/internal/UiThread.h"

namespace {

using namespace webkitplugin;

TEST(WebRendererRules, SuppressedOnlyByAValueOtherThanOne)
{
    struct Case {
        const char* value;
        bool suppressed;
    };
    // The unset variable and exactly "1" leave the renderer on. "11" shows that the whole string
    // is compared and not its first character, and "" shows that a variable set to nothing is
    // different from an unset one.
    const Case cases[] = {{nullptr, false}, {"1", false}, {"", true}, {"0", true}, {"yes", true}, {"11", true}};
    for (const Case& c : cases)
        EXPECT_EQ(rendererSuppressed(c.value), c.suppressed) << (c.value ? c.value : "(unset)");
}

TEST(WebRendererRules, SuppressionReturnsNoApplication)
{
    const char* saved = std::getenv("ZK_NO_CEF");
    // The value is copied into a string because the pointer from getenv may stop being valid once
    // setenv changes the same variable.
    const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("ZK_NO_CEF", "0", 1);
    EXPECT_EQ(ZkWebRenderer_createInstance(nullptr), nullptr);
    // A variable that was unset before must be removed again. Setting it to "" instead would
    // itself suppress the renderer, as the table in the test above shows, and so disturb later
    // tests in this process.
    if (old)
        setenv("ZK_NO_CEF", old->c_str(), 1);
    else
        unsetenv("ZK_NO_CEF");
}

TEST(WebRendererRules, SandboxOnUnlessInAContainerOrSetOff)
{
    struct Case {
        const char* setting;
        const char* containerVariable;
        bool marker;
        bool enabled;
        SandboxReason reason;
    };
    // The rows fix the order of precedence. A setting of "1" or "0" decides alone, so "1" keeps
    // the sandbox on even with the container marker present. Without such a setting, either the
    // marker or a non-empty container variable turns it off, and an empty container variable
    // counts as none.
    const Case cases[] = {
        {nullptr, nullptr, false, true, SandboxReason::Default},
        {nullptr, nullptr, true, false, SandboxReason::Container},
        {nullptr, "podman", false, false, SandboxReason::Container},
        {nullptr, "", false, true, SandboxReason::Default},
        {"1", nullptr, true, true, SandboxReason::Setting},
        {"0", nullptr, false, false, SandboxReason::Setting},
        {"yes", nullptr, false, true, SandboxReason::Default}, // not a recognised value
    };
    for (const Case& c : cases) {
        const SandboxChoice choice = chooseSandbox(c.setting, c.containerVariable, c.marker);
        EXPECT_EQ(choice.enabled, c.enabled) << (c.setting ? c.setting : "-") << " " << c.marker;
        EXPECT_EQ(choice.reason, c.reason) << (c.setting ? c.setting : "-") << " " << c.marker;
    }
}

TEST(WebRendererRules, OnlyWebAddressesLoad)
{
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme is matched whole and without regard to case: "HTTPS:" passes and "httpx:" does
    // not. It must also be followed by slashes, which "http:relative" lacks. Of the about:
    // addresses only blank and srcdoc pass. The last three rows have an accepted scheme but
    // contain a right-to-left mark, a no-break space and a line separator, which is enough to
    // refuse them.
    const Case cases[] = {
        {"http://127.0.0.1:8000/a.html", true},
        {"https://example.com/", true},
        {"HTTPS://EXAMPLE.COM/", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"about:config", false},
        {"file:///etc/passwd", false},
        {"rareri:?click door", false},
        {"data:text/html,<b>x</b>", false},
        {"javascript:alert(1)", false},
        {"blob:http://x/1", false},
        {"ftp://example.com/", false},
        {"http:relative", false},
        {"", false},
        {"httpx://a", false},
        // Only plain addresses, as for every link of the client.
        {"http://10.0.0.1\u200F/", false},
        {"https://a.example/\u00A0b", false},
        {"http://a.example/\u2028", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addressAllowed(c.url), c.allowed) << c.url;
}

TEST(WebRendererRules, CursorNamesBecomeCursorKinds)
{
    struct Case {
        const char* name;
        int kind;
    };
    // Several names may share a kind: "wait" and "progress" both give 3. A name without a kind of
    // its own, such as "help" or the empty one, gives 0 just as "default" does.
    const Case cases[] = {{"pointer", 1},       {"crosshair", 2}, {"wait", 3}, {"progress", 3}, {"text", 4},
                          {"vertical-text", 4}, {"default", 0},   {"help", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(cursorKindForName(c.name), c.kind) << c.name;
}

TEST(WebRendererRules, Utf16PathsBecomeUtf8)
{
    struct Case {
        std::u16string text;
        std::string utf8;
    };
    const Case cases[] = {
        {u"/home/a/.cache/Quelora/browser", "/home/a/.cache/Quelora/browser"},
        {u"/tmp/caf\u00e9", "/tmp/caf\xC3\xA9"},
        {u"/\u4e16", "/\xE4\xB8\x96"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"}, // lone high surrogate
        {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},         // lone low surrogate
        {u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8FromUtf16(c.text.data(), c.text.size()), c.utf8);
    // A null pointer gives an empty string even when the length claims five units, so the length
    // must not be trusted before the pointer is checked.
    EXPECT_EQ(utf8FromUtf16(nullptr, 5), "");
}

TEST(WebRendererInput, ButtonsAndModifiers)
{
    struct Case {
        int button;
        int held;
        unsigned gdk;
    };
    // For buttons 0 to 2 the held flag is 16 shifted left by the button, and GDK's number is the
    // button plus one: button 2 gives 64 and 3. A button outside that range gives 0 from both
    // functions.
    const Case cases[] = {{0, 16, 1}, {1, 32, 2}, {2, 64, 3}, {3, 0, 0}, {-1, 0, 0}, {8, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(heldFlagForButton(c.button), c.held) << c.button;
        EXPECT_EQ(gdkButton(c.button), c.gdk) << c.button;
    }
    EXPECT_EQ(gdkButtonMask(16 | 64), unsigned(GDK_BUTTON1_MASK | GDK_BUTTON3_MASK));
    EXPECT_EQ(gdkButtonMask(0), 0u);
    // Shift, Control and Alt; bit 3 and above are dropped.
    EXPECT_EQ(gdkModifierMask(7), unsigned(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK));
    EXPECT_EQ(gdkModifierMask(8 | 16), 0u);
    EXPECT_EQ(gdkModifierMask(2 | 8), unsigned(GDK_CONTROL_MASK));
    // A wheel turned away from the user (positive) scrolls up.
    EXPECT_DOUBLE_EQ(gdkScrollDelta(120), -3.0);
    // Both values follow from dividing by -40: 120 gives -3 and -40 gives 1.
    EXPECT_DOUBLE_EQ(gdkScrollDelta(-40), 1.0);
}

TEST(WebRendererInput, WindowsKeyCodes)
{
    struct Case {
        int code;
        bool shift;
        unsigned keyval;
    };
    // A letter's code is that of its capital, so the shift flag alone chooses between GDK_KEY_a
    // and GDK_KEY_A. Codes without a key, negative ones included, give 0.
    const Case cases[] = {
        {0x08, false, GDK_KEY_BackSpace},
        {0x09, false, GDK_KEY_Tab},
        {0x0D, false, GDK_KEY_Return},
        {0x1B, false, GDK_KEY_Escape},
        {0x25, false, GDK_KEY_Left},
        {0x28, false, GDK_KEY_Down},
        {0x2E, false, GDK_KEY_Delete},
        {0x24, false, GDK_KEY_Home},
        {'A', false, GDK_KEY_a},
        {'A', true, GDK_KEY_A},
        {'7', false, GDK_KEY_7},
        {0x63, false, GDK_KEY_KP_3},
        {0x70, false, GDK_KEY_F1},
        {0x7B, false, GDK_KEY_F12},
        {0xBE, false, GDK_KEY_period},
        {0, false, 0},
        {0xFF, false, 0},
        {-5, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(keyvalForWindowsKeyCode(c.code, c.shift), c.keyval) << std::hex << c.code;
}

TEST(WebRendererInput, KeyRecordsBecomeKeyEvents)
{
    using Keys = std::vector<SyntheticKey>;
    const unsigned shift = GDK_SHIFT_MASK;
    const unsigned control = GDK_CONTROL_MASK;
    struct Case {
        const char* what;
        // The initialisers below give the record's type, the client's modifier bits, a field left
        // at 0 here, the Windows key code and the character. Type 0 is a key going down, 1 a key
        // going up, and 2 and 3 are characters.
        IWebRendererBrowser::KeyEvent event;
        Keys keys;
    };
    // Text and keys arrive as separate records, so each must act once. A plain letter's down and
    // up give nothing, and its character record gives a press and a release. With Control held it
    // is the reverse: down and up become the events. Backspace and Return act through their key
    // records, so their characters 0x08 and 0x0D are dropped. Beyond Latin-1 the keyval is
    // 0x01000000 plus the code point, and 0x10061 cut to 16 bits is 0x61, "a".
    const Case cases[] = {
        {"letter down types nothing", {0, 0, 0, 'A', 0}, {}},
        {"letter up", {1, 0, 0, 'A', 0}, {}},
        {"character types", {2, 0, 0, 'A', 'a'}, {{true, GDK_KEY_a, 0}, {false, GDK_KEY_a, 0}}},
        {"type 3 is a character", {3, 0, 0, 0, 'b'}, {{true, GDK_KEY_b, 0}, {false, GDK_KEY_b, 0}}},
        {"shifted character", {2, 1, 0, 'A', 'A'}, {{true, GDK_KEY_A, shift}, {false, GDK_KEY_A, shift}}},
        {"Control and Alt leave typed text", {2, 7, 0, 0, 'x'}, {{true, GDK_KEY_x, shift}, {false, GDK_KEY_x, shift}}},
        {"Control+A is a shortcut", {0, 2, 0, 'A', 0}, {{true, GDK_KEY_a, control}}},
        {"Control+A up", {1, 2, 0, 'A', 0}, {{false, GDK_KEY_a, control}}},
        {"Backspace down", {0, 0, 0, 0x08, 0}, {{true, GDK_KEY_BackSpace, 0}}},
        {"Backspace's character is left to the key", {2, 0, 0, 0x08, 0x08}, {}},
        {"Return's character too", {2, 0, 0, 0x0D, 0x0D}, {}},
        {"delete character", {2, 0, 0, 0, 0x7F}, {}},
        {"arrow up with modifiers 15", {1, 15, 0, 0x26, 0}, {{false, GDK_KEY_Up, shift | control | GDK_MOD1_MASK}}},
        {"unknown key code", {0, 0, 0, 0xE7, 0}, {}},
        {"character beyond Latin-1", {2, 0, 0, 0, 0x4E16}, {{true, 0x01004E16, 0}, {false, 0x01004E16, 0}}},
        {"only the low 16 bits count", {2, 0, 0, 0, 0x10061}, {{true, GDK_KEY_a, 0}, {false, GDK_KEY_a, 0}}},
        {"lone low surrogate", {2, 0, 0, 0, 0xDC00}, {}},
    };
    for (const Case& c : cases) {
        // Each case gets a new translator because one remembers a high surrogate between calls,
        // and a shared one could carry that from one case into the next.
        KeyTranslator translator;
        EXPECT_EQ(translator.translate(c.event), c.keys) << c.what;
    }

    // A character outside the basic plane comes in two halves.
    KeyTranslator translator;
    EXPECT_TRUE(translator.translate({2, 0, 0, 0, 0xD83D}).empty());
    // The halves combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, where 0x3D and 0x200 are
    // what the halves add to 0xD800 and 0xDC00.
    const Keys smile = translator.translate({2, 0, 0, 0, 0xDE00});
    ASSERT_EQ(smile.size(), 2u);
    EXPECT_EQ(gdk_keyval_to_unicode(smile[0].keyval), 0x1F600u);
    // A high half followed by something else is dropped.
    EXPECT_TRUE(translator.translate({2, 0, 0, 0, 0xD83D}).empty());
    // Just the press and release of "z" come out: the abandoned half leaves no replacement
    // character and does not spoil the next one.
    EXPECT_EQ(translator.translate({2, 0, 0, 0, 'z'}), (Keys{{true, GDK_KEY_z, 0}, {false, GDK_KEY_z, 0}}));
}

TEST(WebRendererPixels, PremultipliedBecomesStraight)
{
    // Source: 3 pixels in a row of stride 16 (one pixel of padding).
    const std::uint8_t source[16] = {
        10, 20, 30, 255, // opaque: as it is
        50, 25, 0,  128, // half covered: colour doubled
        0,  0,  0,  0,   // transparent
        9,  9,  9,  9,   // padding, never read
    };
    std::uint8_t out[12] = {};
    copyUnpremultiplied(source, 16, out, 12, 3, 1, false);
    // The second pixel shows the rounding: 50 * 255 / 128 is 99.6 and 25 * 255 / 128 is 49.8, so
    // cutting off the fraction would give 99 and 49 instead of 100 and 50.
    const std::uint8_t expected[12] = {10, 20, 30, 255, 100, 50, 0, 128, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 12), std::vector<std::uint8_t>(expected, expected + 12));

    // Colour above alpha (not valid premultiplied data) saturates.
    const std::uint8_t broken[4] = {200, 0, 0, 100};
    std::uint8_t one[4] = {};
    copyUnpremultiplied(broken, 4, one, 4, 1, 1, false);
    // 200 * 255 / 100 is 510, which would wrap to 254 in a byte if it were not clamped.
    EXPECT_EQ(one[0], 255);
    // Surfaces without alpha come out opaque.
    copyUnpremultiplied(source + 8, 4, one, 4, 1, 1, true);
    // The pixel copied is the transparent one with alpha 0, so the 255 comes from the last
    // argument and not from the source.
    EXPECT_EQ(one[3], 255);
    // Into a wider destination at a stride of its own: the rest stays.
    std::uint8_t wide[2][8] = {};
    const std::uint8_t two[2][4] = {{1, 2, 3, 255}, {4, 5, 6, 255}};
    copyUnpremultiplied(&two[0][0], 4, &wide[0][0], 8, 1, 2, false);
    EXPECT_EQ(wide[1][0], 4);
    // This is the first byte after the copied pixel. A copy that stepped through the destination
    // by the source's stride of 4 would have put the second row's 4 here.
    EXPECT_EQ(wide[0][4], 0);
}

TEST(WebRendererApp, LoopRunsUntilAskedToQuit)
{
    ZKTEST_REQUIRE(webtest::hasDisplay(), "an X display (DISPLAY)");
    IWebRendererApp* app = webtest::app();
    ASSERT_NE(app, nullptr);
    for (int i = 0; i < 3; ++i)
        app->doWork();
    // The request is posted, not called, so that it is carried out once the loop is running. A
    // direct call here would come before there is a loop to stop, and runMessageLoop would then
    // not return.
    UiThread::post([app] { app->quitMessageLoop(); });
    // The line looked for below is a debug message, so the threshold is lowered and the capture
    // begun before the loop runs.
    const zk::log::ScopedThreshold debugLines(zk::log::Level::Debug);
    testing::internal::CaptureStderr();
    app->runMessageLoop();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Web page loop stopped\n"), std::string::npos);
    // Asked outside the loop: nothing to stop, nothing breaks.
    app->quitMessageLoop();
}

} // namespace
