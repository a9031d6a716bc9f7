// The judge of names (zk::NameDrawing) sees each place as it shows a name:
// its text's colour on its ground, in the light and the dark theme. Names
// made of alice and a sign, a mark or a glyph the ground swallows are
// found alike her in the place where they are hardest to tell apart, by
// the pixels that place shows (a white square vanishes on a light row, a
// black one on a dark row, a faint sender band hides more than a stark
// one), whatever their widths. Run with the tests' fonts (DejaVu) and,
// as foundation_name_places_desktop, with the desktop set (Noto, colour
// emoji): each row says what each set draws.
#include "foundation/StringUtil.h"
#include "foundation/names/NameDrawing.h"
#include "tests/foundation/names/ClientNameFonts.h"
#include "tests/foundation/names/FontFamily.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kAll = 1 << 20;

bool desktopFonts()
{
    return nametest::familyFor("Sans") == "Noto Sans";
}

const zk::NameDrawing& judge()
{
    static const zk::NameDrawing drawing(nametest::clientNamePlaces());
    return drawing;
}

// What a font set draws of a form beside alice: alike her where it is
// hardest to see (the place named), or apart in every place (its glyph
// stands out of every ground there).
enum class Seen { Alike, Apart };

struct Form {
    const char* name;
    Seen inDejaVu;
    Seen inNoto;
    const char* hardest; // the place where it is hardest to tell, for the row's Alike
};

// The forms of a white or dark glyph, a sign or a mark added to alice, and
// a letter changed.
const Form kForms[] = {
    // Colour glyphs of the ground's colour: vanish on a light (or a dark)
    // row with Noto's colour emoji; DejaVu draws them in the text's colour.
    {"alice\u2B1C", Seen::Apart, Seen::Alike, "list row, light"},
    {"alice\u25FD", Seen::Apart, Seen::Alike, "list row, light"},
    {"alice\u26AA", Seen::Apart, Seen::Alike, "list row, light"},
    {"alice\u2754", Seen::Apart, Seen::Alike, "list row, light"},
    {"alice\u2755", Seen::Apart, Seen::Alike, "list row, light"},
    {"alice\u25FE", Seen::Apart, Seen::Alike, "list row, dark"},
    {"alice\U0001F311", Seen::Apart, Seen::Alike, "list row, dark"},
    {"alice\u2B1B", Seen::Apart, Seen::Alike, "list row, dark"},
    {"alice\u26AB", Seen::Apart, Seen::Alike, "list row, dark"},
    {"alice\u2796", Seen::Apart, Seen::Alike, "list row, dark"},
    {"alice\U0001F5A4", Seen::Apart, Seen::Alike, "window label, dark"},
    // Narrow signs: a few pixels wider than alice.
    {"alice'", Seen::Alike, Seen::Alike, "list row, light"},
    {"alice,", Seen::Alike, Seen::Alike, "list row, light"},
    {"alice`", Seen::Alike, Seen::Alike, "list row, light"},
    {"alice\u00B7", Seen::Alike, Seen::Alike, "list row, light"},
    {"alice_", Seen::Alike, Seen::Alike, "list row, light"},
    {"alice\u02CC", Seen::Alike, Seen::Alike, "window label, dark"},
    {"alice\u2027", Seen::Alike, Seen::Alike, "window label, dark"},
    {"alice\uA78F", Seen::Apart, Seen::Alike, "window label, dark"},
    // A letter of Latin that differs by a stroke.
    {"\u2C65lice", Seen::Alike, Seen::Apart, "window label, dark"},
};

// The index of the place named among the places of its picture's font.
struct Where {
    std::size_t font = 0;
    std::size_t place = 0;
};
Where whereIs(const std::string& what)
{
    const std::vector<zk::NamePlace>& places = judge().places();
    const auto named = std::find_if(places.begin(), places.end(),
                                    [&](const zk::NamePlace& place) { return place.what == what; });
    Where where;
    if (named == places.end())
        return where;
    const std::vector<zk::NameFont>& fonts = judge().fonts();
    where.font = static_cast<std::size_t>(std::find(fonts.begin(), fonts.end(), named->font) - fonts.begin());
    const std::vector<zk::NameColours>& colours = judge().pictures("alice")[where.font].places();
    where.place = static_cast<std::size_t>(std::find(colours.begin(), colours.end(), named->colours) - colours.begin());
    return where;
}

TEST(NamePlaces, FormsOfAliceAreFoundWhereTheyAreHardestToSee)
{
    const bool noto = desktopFonts();
    std::cout << "fonts: " << (noto ? "Noto (desktop set)" : "the tests' (DejaVu)") << "\n";
    const zk::NamePictures alice = judge().pictures("alice");
    for (const Form& form : kForms) {
        const zk::NamePictures pictures = judge().pictures(form.name);
        const Seen expected = noto ? form.inNoto : form.inDejaVu;
        // Each place's count, for the log.
        std::string counts;
        int fewest = kAll;
        for (std::size_t font = 0; font < pictures.size(); ++font) {
            for (std::size_t place = 0; place < pictures[font].places().size(); ++place) {
                const int count = zk::NameDrawing::difference(alice[font], pictures[font], kAll, place);
                counts += std::to_string(count) + " ";
                fewest = std::min(fewest, count);
            }
            counts += "| ";
        }
        std::cout << zk::escapeString(form.name) << ": " << counts << "\n";
        EXPECT_EQ(zk::NameDrawing::alike(alice, pictures), expected == Seen::Alike) << zk::escapeString(form.name);
        if (expected == Seen::Alike) {
            const Where where = whereIs(form.hardest);
            ASSERT_LT(where.font, pictures.size()) << form.hardest;
            EXPECT_LE(zk::NameDrawing::difference(alice[where.font], pictures[where.font], kAll, where.place),
                      zk::NameDrawing::kAlikePixels)
                << zk::escapeString(form.name) << " in " << form.hardest;
        } else {
            EXPECT_GT(fewest, zk::NameDrawing::kAlikePixels) << zk::escapeString(form.name);
        }
    }
}

// The places' colours decide: a white square is alike alice on a light
// row and apart on a dark one, a black one the other way round; in black
// on white (no places given) the white square is as good as nothing.
TEST(NamePlaces, EachThemeSeesItsOwnGround)
{
    if (!desktopFonts())
        GTEST_SKIP() << "colour emoji: the desktop set's";
    const zk::NameDrawing light(nametest::themeNamePlaces(nametest::kLightTheme));
    const zk::NameDrawing dark(nametest::themeNamePlaces(nametest::kDarkTheme));
    const auto alike = [](const zk::NameDrawing& judge, const char* name) {
        return zk::NameDrawing::alike(judge.pictures("alice"), judge.pictures(name));
    };
    EXPECT_TRUE(alike(light, "alice\u2B1C"));
    EXPECT_FALSE(alike(dark, "alice\u2B1C"));
    EXPECT_TRUE(alike(dark, "alice\u2B1B"));
    EXPECT_FALSE(alike(light, "alice\u2B1B"));
    // A colour glyph is its own colours whatever the text's: the two
    // planes of a picture keep them apart.
    const zk::NamePicture square = light.pictures("\u2B1C")[1];
    EXPECT_TRUE(square.hasColour());
    EXPECT_FALSE(light.pictures("alice")[1].hasColour());
}

// The faint sender band shows fewer pixels than a stark row: the count
// there is never above the row's for text alone (its contrast is lower),
// and the judge compares there.
TEST(NamePlaces, TheFaintestPlaceCountsFewestForText)
{
    const zk::NamePictures alice = judge().pictures("alice");
    for (const char* name : {"alice'", "al\u0335ice", "aiice", "bob", "\u2C65lice", "alice_"}) {
        const zk::NamePictures other = judge().pictures(name);
        for (std::size_t font = 0; font < other.size(); ++font) {
            ASSERT_FALSE(other[font].hasColour());
            const int faintest = zk::NameDrawing::difference(alice[font], other[font], kAll, other[font].faintest());
            for (std::size_t place = 0; place < other[font].places().size(); ++place)
                EXPECT_LE(faintest, zk::NameDrawing::difference(alice[font], other[font], kAll, place))
                    << zk::escapeString(name) << " font " << font << " place " << place;
            EXPECT_EQ(zk::NameDrawing::difference(alice[font], other[font], kAll), faintest);
        }
    }
}

// The client's own senders show in the chat alone: a name is compared with
// them there, as with another person's (the judge's one threshold), and
// not in the lists and labels, where a short name would often draw within
// reach of one short word or another. The forms of those senders their
// keys miss (a letter for a like letter: an l or a q for an i or a g) are
// alike in a chat line; the ordinary names nearest them are apart.
TEST(NamePlaces, TheClientsSendersAreComparedWhereTheyShow)
{
    for (const zk::NamePlace& place : judge().places()) {
        const Where where = whereIs(place.what);
        EXPECT_EQ(judge().pictures("alice")[where.font].showsClientSenders(where.place),
                  place.what.rfind("chat line", 0) == 0)
            << place.what;
    }
    const zk::NameDrawing blackOnWhite(std::vector<zk::NameFont>{nametest::chatFont()});
    EXPECT_TRUE(blackOnWhite.pictures("alice")[0].showsClientSenders(0)) << "a place of a font alone shows all";

    struct Pair {
        const char* name;
        const char* sender;
        bool alike;
    };
    const Pair pairs[] = {
        {"Warnlng", "Warning", true}, {"Warninq", "Warning", true}, {"Jos\u00E9", "Error", false},
        {"Emma", "Error", false},     {"Eric", "Error", false},     {"Zoe", "World", false},
        {"alice", "World", false},    {"Wendy", "World", false},
    };
    for (const Pair& pair : pairs) {
        const zk::NamePictures name = judge().pictures(pair.name);
        const zk::NamePictures sender = judge().pictures(pair.sender);
        EXPECT_EQ(zk::NameDrawing::alikeWhereClientSendersShow(name, sender), pair.alike)
            << zk::escapeString(pair.name) << " beside " << pair.sender;
        // Their distance in the chat's places, for the record.
        const Where chat = whereIs("chat line, light");
        std::cout << zk::escapeString(pair.name) << " beside " << pair.sender << ": "
                  << zk::NameDrawing::difference(name[chat.font], sender[chat.font], kAll, chat.place)
                  << " pixels in a light chat line\n";
    }
}

} // namespace
