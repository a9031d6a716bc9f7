// Key and mouse translation tables, and the input handler driven by GDK
// event records as the view receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <gdk/gdk.h>

#include "frontend/gtk/InputHandler.h"
#include "frontend/gtk/InputMapping.h"

using namespace zkfrontend;

namespace {

// Hands translateKeys a fresh empty vector, so the result holds the codes of this one key and
// nothing left over from an earlier one.
std::vector<int> codesOf(unsigned keyval)
{
    std::vector<int> codes;
    translateKeys(keyval, codes);
    return codes;
}

TEST(KeyTable, KeysGiveTheirWorldCodes)
{
    // Codes are compared as whole vectors, so their order counts too: space must give 19 before 6.
    // An empty list means the key has no world code. Letters are listed in both cases because GDK
    // reports a different keyval when Shift or Caps Lock is in effect.
    struct Row {
        unsigned keyval;
        std::vector<int> codes;
    };
    const Row rows[] = {
        {GDK_KEY_w, {0}},      {GDK_KEY_W, {0}},          {GDK_KEY_Up, {0}},        {GDK_KEY_s, {1}},
        {GDK_KEY_S, {1}},      {GDK_KEY_Down, {1}},       {GDK_KEY_q, {2}},         {GDK_KEY_Left, {2}},
        {GDK_KEY_e, {3}},      {GDK_KEY_Right, {3}},      {GDK_KEY_plus, {4}},      {GDK_KEY_equal, {4}},
        {GDK_KEY_minus, {5}},  {GDK_KEY_underscore, {5}}, {GDK_KEY_Help, {6}},      {GDK_KEY_space, {19, 6}},
        {GDK_KEY_Delete, {7}}, {GDK_KEY_Page_Up, {8}},    {GDK_KEY_Page_Down, {9}}, {GDK_KEY_Home, {10}},
        {GDK_KEY_End, {11}},   {GDK_KEY_asterisk, {12}},  {GDK_KEY_slash, {13}},    {GDK_KEY_a, {14}},
        {GDK_KEY_A, {14}},     {GDK_KEY_d, {15}},         {GDK_KEY_D, {15}},        {GDK_KEY_F1, {}},
        {GDK_KEY_x, {}},       {GDK_KEY_Return, {}},      {GDK_KEY_BackSpace, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(codesOf(row.keyval), row.codes) << gdk_keyval_name(row.keyval);
}

// The keys no shortcut takes while the view has the keyboard: each key of
// the table (as GDK names it with Shift, Control or Alt held) and Return;
// the shortcuts' own keys stay the window's.
TEST(KeyTable, TheViewKeepsTheKeysOfItsTable)
{
    // Wider than the code table above: Return is kept although it translates to no code, and the
    // keypad keys are checked under their own keyvals, which GDK keeps distinct from the main
    // ones.
    const unsigned kept[] = {
        GDK_KEY_q,         GDK_KEY_Q,         GDK_KEY_w,          GDK_KEY_s,      GDK_KEY_e,
        GDK_KEY_a,         GDK_KEY_D,         GDK_KEY_Left,       GDK_KEY_KP_Up,  GDK_KEY_plus,
        GDK_KEY_equal,     GDK_KEY_minus,     GDK_KEY_underscore, GDK_KEY_space,  GDK_KEY_Delete,
        GDK_KEY_Page_Up,   GDK_KEY_Page_Down, GDK_KEY_Home,       GDK_KEY_End,    GDK_KEY_asterisk,
        GDK_KEY_KP_Divide, GDK_KEY_slash,     GDK_KEY_Help,       GDK_KEY_Return, GDK_KEY_KP_Enter};
    for (const unsigned keyval : kept)
        EXPECT_TRUE(isViewKey(keyval)) << gdk_keyval_name(keyval);
    // Keys that must stay with the window. A key added to the view's table has to leave this list,
    // and a shortcut that uses it would no longer fire while the view has the keyboard.
    const unsigned free[] = {GDK_KEY_t,   GDK_KEY_comma,    GDK_KEY_bracketleft, GDK_KEY_bracketright,
                             GDK_KEY_F11, GDK_KEY_F10,      GDK_KEY_Escape,      GDK_KEY_Tab,
                             GDK_KEY_v,   GDK_KEY_Control_L};
    for (const unsigned keyval : free)
        EXPECT_FALSE(isViewKey(keyval)) << gdk_keyval_name(keyval);
}

TEST(KeyTable, KeyEventsGiveRecordsCodesAndFocus)
{
    using zk::engine::KeyEvent;
    // One key event and everything it must cause. The input is filled by position: pressed or
    // released, keyval, hardware key code, modifiers held, and whether the key is itself a
    // modifier.
    struct Row {
        const char* what;
        KeyInput input;
        // Record types in the order they are sent: a press that yields a character gives CHARACTER
        // before KEY_DOWN, while a release gives KEY_UP alone.
        std::vector<int> recordTypes;
        // Expected in each record of the row, KEY_UP included. Rows without records never compare
        // it, so the 0 in the modifier rows has no effect.
        std::int32_t character;
        std::vector<int> pressed;
        // For a modifier event this also lists modifiers that are not held. Pressing Shift alone
        // gives 16 pressed with 18 and 17 released, so each such event restates all three states
        // and corrects one whose release was missed.
        std::vector<int> released;
        bool focusChat;
    };
    // GDK reports the modifier state from just before the event. That is why Control pressed with
    // Alt held carries only MOD_ALT yet must press both 18 and 17, and why Control released still
    // carries MOD_CONTROL yet must release 17 with the others.
    const Row rows[] = {
        {"space down",
         {true, GDK_KEY_space, 65, 0, false},
         {KeyEvent::CHARACTER, KeyEvent::KEY_DOWN},
         ' ',
         {19, 6},
         {},
         false},
        {"space up", {false, GDK_KEY_space, 65, 0, false}, {KeyEvent::KEY_UP}, ' ', {}, {19, 6}, false},
        {"arrow: no character", {true, GDK_KEY_Up, 111, 0, false}, {KeyEvent::KEY_DOWN}, 0, {0}, {}, false},
        {"return focuses chat",
         {true, GDK_KEY_Return, 36, 0, false},
         {KeyEvent::CHARACTER, KeyEvent::KEY_DOWN},
         '\r',
         {},
         {},
         true},
        {"return up: nothing", {false, GDK_KEY_Return, 36, 0, false}, {KeyEvent::KEY_UP}, '\r', {}, {}, false},
        {"control+w holds the run code too",
         {true, GDK_KEY_w, 25, MOD_CONTROL, false},
         {KeyEvent::CHARACTER, KeyEvent::KEY_DOWN},
         'w',
         {17, 0},
         {},
         false},
        {"dead key", {true, GDK_KEY_dead_acute, 48, 0, false}, {KeyEvent::KEY_DOWN}, 0, {}, {}, false},
        {"F1: records only", {true, GDK_KEY_F1, 67, 0, false}, {KeyEvent::KEY_DOWN}, 0, {}, {}, false},
        {"capital A",
         {true, GDK_KEY_A, 38, MOD_SHIFT, false},
         {KeyEvent::CHARACTER, KeyEvent::KEY_DOWN},
         'A',
         {14},
         {},
         false},
        {"shift pressed", {true, GDK_KEY_Shift_L, 50, 0, true}, {}, 0, {16}, {18, 17}, false},
        {"control pressed with alt held", {true, GDK_KEY_Control_L, 37, MOD_ALT, true}, {}, 0, {18, 17}, {16}, false},
        {"control released", {false, GDK_KEY_Control_R, 105, MOD_CONTROL, true}, {}, 0, {}, {18, 16, 17}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const KeyActions actions = keyActions(row.input);
        std::vector<int> types;
        for (const KeyEvent& record : actions.records) {
            types.push_back(record.type);
            EXPECT_EQ(record.character, row.character);
            EXPECT_EQ(record.nativeKeyCode, static_cast<int>(row.input.hardwareKeycode));
            // Records carry no modifiers even when the input has them, as in the Control and Shift
            // rows. Held modifiers reach the world as codes instead: Control with w presses 17 and
            // then 0.
            EXPECT_EQ(record.modifiers, 0);
        }
        EXPECT_EQ(types, row.recordTypes);
        EXPECT_EQ(actions.pressed, row.pressed);
        EXPECT_EQ(actions.released, row.released);
        EXPECT_EQ(actions.focusChat, row.focusChat);
    }
}

TEST(KeyTable, CharactersAndWindowsCodes)
{
    EXPECT_EQ(keyCharacter(GDK_KEY_a), 'a');
    // A character beyond 16 bits is cut to its high surrogate: 0x1F600 less 0x10000 is 0xF600, its
    // top ten bits are 0x3D, and 0xD800 plus 0x3D is 0xD83D.
    EXPECT_EQ(keyCharacter(gdk_unicode_to_keyval(0x1F600)), 0xD83D); // first UTF-16 unit
    EXPECT_EQ(keyCharacter(GDK_KEY_Left), 0);
    // Windows codes name the key and not the character, so a lower-case a gives the code of the
    // capital letter. A key with no counterpart, such as a dead key, gives 0.
    EXPECT_EQ(windowsKeyCode(GDK_KEY_a), 'A');
    EXPECT_EQ(windowsKeyCode(GDK_KEY_7), '7');
    EXPECT_EQ(windowsKeyCode(GDK_KEY_Return), 0x0D);
    EXPECT_EQ(windowsKeyCode(GDK_KEY_F2), 0x71);
    EXPECT_EQ(windowsKeyCode(GDK_KEY_dead_acute), 0);
}

TEST(MouseMapping, ButtonsPositionsWheelAndCursors)
{
    // GDK counts buttons from 1 as left, middle, right. Left becomes 0 and right becomes 2; the
    // middle and extra buttons give -1, meaning the world has no such button.
    EXPECT_EQ(worldButton(1), 0);
    EXPECT_EQ(worldButton(3), 2);
    EXPECT_EQ(worldButton(2), -1);
    EXPECT_EQ(worldButton(8), -1);

    const PixelPoint middle = toDevicePixels(200.0, 150.0, 2);
    EXPECT_EQ(middle.x, 400);
    EXPECT_EQ(middle.y, 300);
    // Fractions are cut off, not rounded: 10.9 becomes 10 and 3.99 becomes 3.
    const PixelPoint fraction = toDevicePixels(10.9, 3.99, 1);
    EXPECT_EQ(fraction.x, 10);
    EXPECT_EQ(fraction.y, 3);
    // Converting a double that does not fit an int is undefined in C++, so the value has to be
    // limited before the cast. Only the sign is checked, which leaves the exact limits open.
    const PixelPoint absurd = toDevicePixels(1e300, -1e300, 1);
    EXPECT_GT(absurd.x, 0);
    EXPECT_LT(absurd.y, 0);

    // GDK direction and smooth deltas in, whole steps and build key out. Signs flip on the way:
    // GDK's smooth dy grows downwards, while y here is positive for up.
    struct WheelRow {
        int direction;
        double dx, dy;
        int x, y, buildKey;
    };
    // Smooth deltas are cut towards zero, so -2.5 gives 2 steps up. A small 0.4 gives no whole
    // step but must still yield build key 9. Sideways scrolling has no build key, shown as -1.
    const WheelRow wheels[] = {
        {GDK_SCROLL_UP, 0, 0, 0, 1, 8},           {GDK_SCROLL_DOWN, 0, 0, 0, -1, 9},
        {GDK_SCROLL_LEFT, 0, 0, 1, 0, -1},        {GDK_SCROLL_RIGHT, 0, 0, -1, 0, -1},
        {GDK_SCROLL_SMOOTH, 0.0, -2.5, 0, 2, 8},  {GDK_SCROLL_SMOOTH, 0.0, 0.4, 0, 0, 9},
        {GDK_SCROLL_SMOOTH, 3.0, 0.0, -3, 0, -1},
    };
    for (const WheelRow& row : wheels) {
        const WheelDelta delta = wheelDelta(row.direction, row.dx, row.dy);
        EXPECT_EQ(delta.x, row.x) << row.direction << " " << row.dy;
        EXPECT_EQ(delta.y, row.y) << row.direction << " " << row.dy;
        EXPECT_EQ(wheelBuildKey(delta), row.buildKey) << row.direction << " " << row.dy;
    }

    // The numbers are what mouseMoved returns; an unknown one such as 99 falls back to the default
    // cursor.
    EXPECT_STREQ(cursorName(0), "default");
    EXPECT_STREQ(cursorName(1), "pointer");
    EXPECT_STREQ(cursorName(2), "crosshair");
    EXPECT_STREQ(cursorName(3), "progress");
    EXPECT_STREQ(cursorName(4), "text");
    EXPECT_STREQ(cursorName(99), "default");
}

// Writes down every call the handler makes.
class RecordingWorld final : public IWorldInput, public InputHandler::IPointer {
public:
    void sendKeyEvent(const zk::engine::KeyEvent& event) override { log("record " + std::to_string(event.type)); }
    void keyDown(int code) override { log("down " + std::to_string(code)); }
    void keyUp(int code) override { log("up " + std::to_string(code)); }
    void resetKeys() override { log("reset"); }
    void focusChat() override { log("chat"); }
    void mouseDown(int button, int x, int y, int clicks) override { log(format("mouseDown", button, x, y, clicks)); }
    bool mouseUp(int button, int x, int y, int clicks) override
    {
        log(format("mouseUp", button, x, y, clicks));
        // True stands for an overlay that used up the release, after which the handler must not go
        // on to select or choose.
        return overlayTakesRelease;
    }
    int mouseMoved(int x, int y) override
    {
        log("moved " + std::to_string(x) + "," + std::to_string(y));
        // A fixed 1, so that a motion test can expect the cursor named pointer.
        return 1;
    }
    void mouseWheel(int x, int y, int dx, int dy) override { log(format("wheel", x, y, dx, dy)); }
    void buildKeyPress(int key) override { log("build " + std::to_string(key)); }
    void selectAt(int x, int y, bool wholeCell, bool replace) override
    {
        log(format("select", x, y, wholeCell, replace));
    }
    void chooseAt(int x, int y, bool replace) override
    {
        log("choose " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(replace));
    }
    void mouseLook(double dx, double dy) override
    {
        log("look " + std::to_string(static_cast<int>(dx)) + "," + std::to_string(static_cast<int>(dy)));
    }
    // Kept apart from the call list, so tests that compare calls exactly are not disturbed by
    // cursor changes. Only the latest name survives.
    void setCursor(const char* name) override { cursor = name; }
    void warpToCenter() override { log("warp"); }

    std::vector<std::string> calls;
    std::string cursor;
    bool overlayTakesRelease = false;

private:
    void log(const std::string& call) { calls.push_back(call); }
    static std::string format(const char* what, int a, int b, int c, int d)
    {
        return std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
               std::to_string(d);
    }
};

// Builds an event by hand with every other field zero, so no window or display is needed. The
// state holds the MOD_ flags.
GdkEventButton buttonEvent(GdkEventType type, unsigned button, double x, double y, unsigned state = 0)
{
    GdkEventButton event{};
    event.type = type;
    event.button = button;
    event.x = x;
    event.y = y;
    event.state = state;
    return event;
}

TEST(InputHandler, KeysReachTheWorldInOrder)
{
    RecordingWorld world;
    // The same object serves as world and pointer, so calls on both interfaces land in one list
    // and their relative order can be checked.
    InputHandler handler(world, &world);
    GdkEventKey key{};
    key.type = GDK_KEY_PRESS;
    key.keyval = GDK_KEY_space;
    key.hardware_keycode = 65;
    handler.key(key);
    key.type = GDK_KEY_RELEASE;
    handler.key(key);
    // The numbers are the record types: 2 is CHARACTER, 0 is KEY_DOWN and 1 is KEY_UP. Records
    // must come before the codes of the same event.
    EXPECT_EQ(world.calls,
              (std::vector<std::string>{"record 2", "record 0", "down 19", "down 6", "record 1", "up 19", "up 6"}));
}

TEST(InputHandler, ButtonsSelectionAndFreeLook)
{
    struct Row {
        const char* what;
        std::vector<GdkEventButton> events;
        bool overlay;
        std::vector<std::string> calls;
    };
    // Handled at scale 2, so 200,150 becomes 400,300. A release event has no click count of its
    // own: the handler remembers the one from the press, and uses 1 when there was none. The last
    // two numbers of select are whole cell and replace; the last of choose is replace, which Shift
    // turns to 0.
    const Row rows[] = {
        {"left click at double scale",
         {buttonEvent(GDK_BUTTON_PRESS, 1, 200, 150), buttonEvent(GDK_BUTTON_RELEASE, 1, 200, 150)},
         false,
         {"mouseDown 0 400 300 1", "mouseUp 0 400 300 1"}},
        {"double click carries its count to the release",
         {buttonEvent(GDK_2BUTTON_PRESS, 1, 5, 5), buttonEvent(GDK_BUTTON_RELEASE, 1, 5, 5)},
         false,
         {"mouseDown 0 10 10 2", "mouseUp 0 10 10 2"}},
        {"right release selects",
         {buttonEvent(GDK_BUTTON_RELEASE, 3, 1, 2)},
         false,
         {"mouseUp 2 2 4 1", "select 2 4 0 1"}},
        {"shift extends, control takes the cell",
         {buttonEvent(GDK_BUTTON_RELEASE, 3, 1, 2, MOD_SHIFT | MOD_CONTROL)},
         false,
         {"mouseUp 2 2 4 1", "select 2 4 1 0"}},
        {"alt offers the menu of every object under the pointer",
         {buttonEvent(GDK_BUTTON_RELEASE, 3, 1, 2, MOD_ALT | MOD_SHIFT)},
         false,
         {"mouseUp 2 2 4 1", "choose 2 4 0"}},
        {"overlay consumes the right release", {buttonEvent(GDK_BUTTON_RELEASE, 3, 1, 2)}, true, {"mouseUp 2 2 4 1"}},
        {"middle button never reaches the world",
         {buttonEvent(GDK_BUTTON_PRESS, 2, 1, 1), buttonEvent(GDK_BUTTON_RELEASE, 2, 1, 1)},
         false,
         {"warp"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new world and handler for each row, because the handler keeps state between events:
        // the click count, and the free look that the middle button row leaves on.
        RecordingWorld world;
        world.overlayTakesRelease = row.overlay;
        InputHandler handler(world, &world);
        for (const GdkEventButton& event : row.events)
            handler.button(event, 2);
        EXPECT_EQ(world.calls, row.calls);
    }
}

TEST(InputHandler, MotionCursorFreeLookAndWheel)
{
    RecordingWorld world;
    InputHandler handler(world, &world);
    GdkEventMotion motion{};
    motion.type = GDK_MOTION_NOTIFY;
    motion.x = 10;
    motion.y = 20;
    handler.motion(motion, 1);
    EXPECT_EQ(world.calls.back(), "moved 10,20");
    EXPECT_EQ(world.cursor, "pointer");

    // Free look toggles on the release of the middle button, with no press needed first. The warp
    // this causes is dropped by the clear below.
    handler.button(buttonEvent(GDK_BUTTON_RELEASE, 2, 10, 20), 1);
    EXPECT_TRUE(handler.freeLook());
    EXPECT_EQ(world.cursor, "crosshair");
    world.calls.clear();
    motion.x = 50; // the warp's own motion: sets the origin only
    motion.y = 50;
    handler.motion(motion, 1);
    motion.x = 53;
    motion.y = 46;
    handler.motion(motion, 1);
    // The first motion after the toggle only sets the origin at 50,50. The second, at 53,46, gives
    // the difference 3,-4 and then warps back, so the pointer cannot run into the screen edge. No
    // plain moved call may appear during free look.
    EXPECT_EQ(world.calls, (std::vector<std::string>{"look 3,-4", "warp"}));

    handler.button(buttonEvent(GDK_BUTTON_RELEASE, 2, 10, 20), 1);
    EXPECT_FALSE(handler.freeLook());
    EXPECT_EQ(world.cursor, "default");

    world.calls.clear();
    GdkEventScroll scroll{};
    scroll.type = GDK_SCROLL;
    scroll.direction = GDK_SCROLL_UP;
    scroll.x = 7.5;
    scroll.y = 8.5;
    handler.scroll(scroll, 2);
    scroll.direction = GDK_SCROLL_RIGHT;
    handler.scroll(scroll, 2);
    // Wheel positions are not scaled: 7.5,8.5 at scale 2 gives 7,8, not the 15,17 that device
    // pixels would be. The vertical step is followed by its build key; the sideways one has none.
    EXPECT_EQ(world.calls, (std::vector<std::string>{"wheel 7 8 0 1", "build 8", "wheel 7 8 -1 0"}));
}

} // namespace
