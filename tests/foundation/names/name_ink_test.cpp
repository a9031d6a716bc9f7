// The ink of a name's picture by column and row (zk::NameInk) against the
// pixel compare it stands before: its count is never more than the pixels
// zk::NameDrawing::difference finds, so it never parts two names the judge
// calls alike. Over the names the other name tests draw (near twins,
// copies in other scripts, names one letter apart, random names), over
// pictures changed to be just alike (colours and offsets among them), and
// over random pairs of them; and it rules out most pairs of names that do
// not draw alike.
#include "foundation/StringUtil.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameInk.h"
#include "foundation/names/StrangerText.h"
#include "tests/foundation/names/ClientNameFonts.h"
#include "tests/support/Confusables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kAll = 1 << 30;

// Every place of the client, light and dark: the bound is taken in the
// faintest, or in each for colour glyphs.
std::shared_ptr<const zk::NameDrawing> clientJudge()
{
    static const auto judge = std::make_shared<const zk::NameDrawing>(nametest::clientNamePlaces());
    return judge;
}

struct Drawn {
    std::string name;
    zk::NamePictures pictures;
    zk::NameInks inks;
};

Drawn drawn(const std::string& name)
{
    zk::NamePictures pictures = clientJudge()->pictures(zk::plainShown(zk::shownName(name)));
    zk::NameInks inks = zk::inksOf(pictures);
    return {name, std::move(pictures), std::move(inks)};
}

// The names of the name tests: near twins of alice and Unicode's copies of
// her letters, names one letter, digit or sign apart, names with next to
// no ink, and random names of many scripts' look-alikes and marks.
std::vector<std::string> fixtureNames()
{
    // Near twins of alice and of bill, copies and changes in the
    // reader's eye, colour glyphs, next to no ink.
    const std::vector<std::string> twins = {"alice",      "al\u0335ice", "alice\u0358", "al\u00EFce", "a\u0142ice",
                                            "a\u1E37ice", "aiice",       "bill",        "biil",       "\u0430lice"};
    const std::vector<std::string> others = {"alice.",   "Alice",    "rnoon", "moon",
                                             "Illinois", "IIIinois", "WWW",   "VVVVVV"};
    const std::vector<std::string> colour = {
        "\U0001F1EB\U0001F1F7alice", "alice\U0001F600", "alice\u2B1C", "alice\u25FE", "alice\u26AA", "alice\u2B1B"};
    const std::vector<std::string> little = {"", ".", "'", "i", "l", "|", "..", "\u00B7"};
    std::vector<std::string> names = twins;
    names.insert(names.end(), others.begin(), others.end());
    names.insert(names.end(), colour.begin(), colour.end());
    names.insert(names.end(), little.begin(), little.end());
    const std::string alice = "alice";
    for (std::size_t at = 0; at < alice.size(); ++at)
        for (const char32_t c : zktest::confusablesOf(static_cast<char32_t>(alice[at])))
            names.push_back(alice.substr(0, at) + zktest::utf8Of(c) + alice.substr(at + 1));
    for (const std::string name : {"paypal", "admin", "Tom"})
        for (std::size_t at = 0; at < name.size(); ++at)
            for (const char letter : std::string("ilIjft1eocmnu_.")) {
                std::string other = name;
                other[at] = letter;
                names.push_back(other);
            }
    const std::vector<std::string> pieces = {"a", "e",      "i",      "l",      "m",      "n",     "o", "r",
                                             "w", "A",      "I",      "W",      "0",      "1",     "_", " ",
                                             ".", "\u0430", "\u0435", "\u0456", "\u0301", "\u0142"};
    std::mt19937 random(5);
    for (int n = 0; n < 80; ++n) {
        std::string name;
        for (std::size_t i = 0, length = 1 + random() % 14; i < length; ++i)
            name += pieces[random() % pieces.size()];
        names.push_back(name);
    }
    return names;
}

// The bound checked for one pair in each font: below the pixels counted,
// and the same answer as the pixel compare.
void expectBelow(const Drawn& a, const Drawn& b, int& ruledOut, int& apart)
{
    for (std::size_t font = 0; font < a.pictures.size(); ++font) {
        const int differing = zk::NameDrawing::difference(a.pictures[font], b.pictures[font], kAll);
        const int fewest = zk::NameInk::fewestDiffering(a.inks[font], b.inks[font], kAll);
        EXPECT_LE(fewest, differing) << zk::escapeString(a.name) << " / " << zk::escapeString(b.name) << " font "
                                     << font;
        // Counted only as far as the limit needs: past it when, and only
        // when, the full count is.
        const int limited = zk::NameInk::fewestDiffering(a.inks[font], b.inks[font], zk::NameDrawing::kAlikePixels);
        EXPECT_EQ(limited > zk::NameDrawing::kAlikePixels, fewest > zk::NameDrawing::kAlikePixels);
        if (differing > zk::NameDrawing::kAlikePixels) {
            ++apart;
            ruledOut += fewest > zk::NameDrawing::kAlikePixels;
        }
    }
    EXPECT_EQ(zk::picturesAlike(a.pictures, a.inks, b.pictures, b.inks), zk::NameDrawing::alike(a.pictures, b.pictures))
        << zk::escapeString(a.name) << " / " << zk::escapeString(b.name);
}

TEST(NameInk, NeverCountsMoreThanThePixelsOfTheNameTests)
{
    std::vector<Drawn> crowd;
    for (const std::string& name : fixtureNames())
        crowd.push_back(drawn(name));
    int ruledOut = 0;
    int apart = 0;
    for (const Drawn& a : crowd)
        for (const Drawn& b : crowd)
            expectBelow(a, b, ruledOut, apart);
    std::cout << crowd.size() << " names: of " << apart << " pairs of pictures more than "
              << zk::NameDrawing::kAlikePixels << " pixels apart, " << ruledOut << " told apart by their ink\n";
    // What the bound is for: most names that differ are told apart by it.
    EXPECT_GT(ruledOut * 2, apart);
}

// Pictures of the names changed at random: every pixel's coverage and
// colours by up to kAlikeGrey or far more, some pixels turned, the width
// and the origin moved; each compared with its original and with another.
TEST(NameInk, NeverCountsMoreThanThePixelsOfPicturesChanged)
{
    std::mt19937 random(17);
    const std::vector<std::string> names = fixtureNames();
    std::vector<Drawn> crowd;
    for (std::size_t i = 0; i < names.size(); i += 3)
        crowd.push_back(drawn(names[i]));
    int ruledOut = 0;
    int apart = 0;
    for (const Drawn& original : crowd) {
        for (int round = 0; round < 6; ++round) {
            Drawn changed = original;
            changed.name += " changed " + std::to_string(round);
            const int reach = round < 3 ? zk::NameDrawing::kAlikeGrey : 255;
            for (zk::NamePicture& picture : changed.pictures) {
                picture.width += static_cast<int>(random() % 3) - 1;
                if (round % 2 == 1) {
                    picture.originX += static_cast<int>(random() % 3) - 1;
                    picture.originY += static_cast<int>(random() % 3) - 1;
                }
                const auto moved = [&](int value) {
                    return std::clamp(value + static_cast<int>(random() % (2 * reach + 1)) - reach, 0, 255);
                };
                for (std::uint8_t& cover : picture.text)
                    cover = static_cast<std::uint8_t>(moved(cover));
                for (std::uint32_t& pixel : picture.colour) {
                    std::uint32_t changedPixel = 0;
                    for (int shift = 0; shift < 32; shift += 8)
                        changedPixel |= static_cast<std::uint32_t>(moved(static_cast<int>((pixel >> shift) & 0xFF)))
                                        << shift;
                    pixel = changedPixel;
                }
                for (int turned = 0; turned < zk::NameDrawing::kAlikePixels && !picture.text.empty(); ++turned) {
                    std::uint8_t& cover = picture.text[random() % picture.text.size()];
                    cover = cover < 128 ? 255 : 0;
                }
            }
            changed.inks = zk::inksOf(changed.pictures);
            expectBelow(original, changed, ruledOut, apart);
            expectBelow(changed, crowd[random() % crowd.size()], ruledOut, apart);
        }
    }
}

// A picture with fewer pixels than its size says, or too large for its
// ink to be counted, is never told apart by its ink: the pixel compare
// decides.
TEST(NameInk, RulesNothingOutOfPicturesNotCounted)
{
    const Drawn alice = drawn("alice");
    zk::NamePicture short_ = alice.pictures[1];
    short_.text.pop_back();
    zk::NamePicture wide = alice.pictures[1];
    wide.columns = 70000;
    wide.rows = 1;
    wide.text.assign(static_cast<std::size_t>(wide.columns), 255);
    const zk::NameInk counted(alice.pictures[1]);
    for (const zk::NamePicture* picture : {&short_, &wide}) {
        const zk::NameInk unknown(*picture);
        EXPECT_EQ(zk::NameInk::fewestDiffering(unknown, counted, 0), 0);
        EXPECT_EQ(zk::NameInk::fewestDiffering(counted, unknown, 0), 0);
    }
}

} // namespace
