// The index of names (zk::NameIndex) against comparing each with each: it
// finds every name whose keys are equal or whose pictures the judge calls
// alike, in crowds of random names, of look-alikes of one name, of names of
// one width, of a name with a sign or a white or dark glyph added and of
// names with next to no ink, and in pictures made to be just alike; and it
// finds few of the rest. Its tree of strips (zk::NameStrips) hands over
// exactly the pictures within the count in a place, as the judge counts
// them: its sums never exceed the pixels that differ.
#include "foundation/StringUtil.h"
#include "foundation/names/NameDrawing.h"
#include "foundation/names/NameIndex.h"
#include "foundation/names/NameLikeness.h"
#include "foundation/names/NameStripStore.h"
#include "foundation/names/NameStrips.h"
#include "foundation/names/StrangerText.h"
#include "tests/foundation/names/ClientNameFonts.h"
#include "tests/support/Confusables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Id = zk::NameIndex::Id;

// Every place of the client in the light and the dark theme, and the
// labels drawn sharp and grey (one whose every edge is an unsure grey).
std::shared_ptr<const zk::NameDrawing> judge()
{
    static const auto drawing = std::make_shared<const zk::NameDrawing>(nametest::clientNamePlaces());
    return drawing;
}

struct Named {
    std::string name;
    zk::NameKeys keys;
    zk::NamePictures pictures;
};

std::vector<Named> drawn(const std::vector<std::string>& names)
{
    std::vector<Named> out;
    for (const std::string& name : names) {
        const std::string shown = zk::shownName(name);
        out.push_back({name, zk::nameKeys(name), judge()->pictures(shown)});
    }
    return out;
}

bool alike(const Named& a, const Named& b)
{
    return zk::keysAlike(a.keys, b.keys) || zk::NameDrawing::alike(a.pictures, b.pictures);
}

// Every name of the crowd filed, then each looked for: what the index
// finds holds every name alike. Returns the candidates found in all.
std::size_t expectComplete(const std::vector<Named>& crowd, const char* what)
{
    zk::NameIndex index;
    for (std::size_t i = 0; i < crowd.size(); ++i)
        index.add(i, crowd[i].keys, &crowd[i].pictures);
    std::size_t found = 0;
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        std::set<Id> candidates;
        index.candidates(crowd[i].keys, &crowd[i].pictures, [&](Id id) {
            candidates.insert(id);
            return true;
        });
        found += candidates.size();
        for (std::size_t j = 0; j < crowd.size(); ++j)
            if (alike(crowd[i], crowd[j]))
                EXPECT_TRUE(candidates.count(j))
                    << what << ": " << zk::escapeString(crowd[i].name) << " and " << zk::escapeString(crowd[j].name);
    }
    return found;
}

std::vector<std::string> randomNames(std::size_t count, unsigned seed)
{
    const std::vector<std::string> pieces = {
        "a",      "b",      "c",      "d",      "e",      "g",      "h",         "i",      "k",      "l",
        "m",      "n",      "o",      "r",      "s",      "t",      "w",         "y",      "A",      "B",
        "I",      "M",      "O",      "W",      "0",      "1",      "_",         " ",      ".",      "\u0430",
        "\u0435", "\u043E", "\u0456", "\u04CF", "\u0301", "\u0307", "\u0323",    "\u00E9", "\u0142", "\u0131",
        "'",      ",",      "\u00B7", "\u2B1C", "\u25FE", "\u26AA", "\U0001F600"};
    std::mt19937 random(seed);
    std::vector<std::string> names;
    for (std::size_t n = 0; n < count; ++n) {
        std::string name;
        const std::size_t length = 1 + random() % 12;
        for (std::size_t i = 0; i < length; ++i)
            name += pieces[random() % pieces.size()];
        names.push_back(name);
    }
    return names;
}

TEST(NameIndex, FindsEveryNameAlikeInRandomCrowds)
{
    const std::vector<Named> crowd = drawn(randomNames(300, 7));
    const std::size_t found = expectComplete(crowd, "random");
    // Few of the others: each finds under a fifth of the crowd on average
    // (the tiles looked in grow with the pixels two pictures alike may
    // differ in).
    EXPECT_LT(found, crowd.size() * crowd.size() / 5);
}

TEST(NameIndex, FindsEveryNameAlikeAmongLookAlikesOfOne)
{
    std::vector<std::string> names = {
        "alice",      "Alice",      "aIice",      "alice.", "alice\u0307", "ali\u0307ce", "al\u0335ice", "alice\u0358",
        "al\u00EFce", "a\u0142ice", "a\u1E37ice", "aiice",  "alce",        "allce",       "alicee",      "\u0301alice"};
    const std::string alice = "alice";
    for (std::size_t at = 0; at < alice.size(); ++at)
        for (const char32_t c : zktest::confusablesOf(static_cast<char32_t>(alice[at])))
            names.push_back(alice.substr(0, at) + zktest::utf8Of(c) + alice.substr(at + 1));
    expectComplete(drawn(names), "look-alikes");
}

// Names of one width, as bots and guests are named: every pair alike is
// found though no width tells them apart, and each is handed over few
// others (the rest told apart by their pixels' counts and masks).
TEST(NameIndex, FindsEveryNameAlikeAmongNamesOfOneWidth)
{
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "alice%04d", i * 7);
        names.push_back(name);
    }
    const std::vector<Named> crowd = drawn(names);
    const std::size_t found = expectComplete(crowd, "one width");
    std::cout << "names of one width: " << found << " found of " << crowd.size() * crowd.size() << " pairs\n";
    EXPECT_LT(found, crowd.size() * 10);
}

// A sign, a mark or a white or dark glyph added to a name, and the
// families of look-alikes of a few names, among names of one width.
TEST(NameIndex, FindsEveryNameAlikeAmongAddedSignsAndFamilies)
{
    std::vector<std::string> names;
    for (const std::string base : {"alice", "bob", "Oliver"}) {
        names.push_back(base);
        for (const char* added :
             {"'",      ",",      "`",      "\u00B7",     "_",      "\u02CC", "\u2027", "\uA78F",
              ".",      "\u2B1C", "\u25FD", "\u26AA",     "\u2754", "\u2755", "\u25FE", "\U0001F311",
              "\u2B1B", "\u26AB", "\u2796", "\U0001F5A4", "\u035C", "\u1DE9"})
            names.push_back(base + added);
        names.push_back(std::string("\u2C65") + base.substr(1));
        for (std::size_t at = 0; at < base.size(); ++at)
            for (const char32_t c : zktest::confusablesOf(static_cast<char32_t>(base[at])))
                names.push_back(base.substr(0, at) + zktest::utf8Of(c) + base.substr(at + 1));
    }
    for (int i = 0; i < 40; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "alice%04d", i * 251);
        names.push_back(name);
    }
    expectComplete(drawn(names), "added signs and families");
}

// The strips' sums against the judge's pixel count, in each place: the
// names handed over for a picture are exactly those within the count
// (text alone), and never fewer than those (a picture with colour glyphs
// against text alone); taken out, a name is handed over no more.
TEST(NameIndex, StripsHandOverExactlyThePicturesWithinTheCount)
{
    std::vector<std::string> names = randomNames(120, 5);
    for (const char* name : {"alice", "aIice", "alice'", "alice,", "al\u0335ice", "\u0430lice", "alice0000",
                             "alice0001", "alice0008", "i", "l", "", " "})
        names.push_back(name);
    const std::vector<Named> crowd = drawn(names);
    const std::size_t fonts = crowd.front().pictures.size();
    for (std::size_t font = 0; font < fonts; ++font) {
        zk::NameStrips strips;
        std::vector<bool> filed(crowd.size());
        for (std::size_t i = 0; i < crowd.size(); ++i)
            filed[i] = strips.add(i, crowd[i].pictures[font]);
        for (const int limit : {0, 5, zk::NameDrawing::kAlikePixels, 40}) {
            for (std::size_t i = 0; i < crowd.size(); ++i) {
                const zk::NamePicture& picture = crowd[i].pictures[font];
                for (std::size_t place = 0; place < picture.places().size(); ++place) {
                    if (!picture.hasColour() && place != picture.faintest())
                        continue;
                    std::set<Id> found;
                    strips.find(picture, place, limit, [&](Id id) {
                        EXPECT_TRUE(found.insert(id).second) << "handed over twice";
                        return true;
                    });
                    for (std::size_t j = 0; j < crowd.size(); ++j) {
                        if (!filed[j])
                            continue;
                        const bool within = zk::NameDrawing::difference(picture, crowd[j].pictures[font], limit,
                                                                        place) <= limit;
                        if (within || !picture.hasColour())
                            EXPECT_EQ(found.count(j) == 1, within)
                                << "font " << font << ", place " << place << ", limit " << limit << ": "
                                << zk::escapeString(crowd[i].name) << " and " << zk::escapeString(crowd[j].name);
                    }
                }
            }
        }
        for (std::size_t i = 0; i < crowd.size(); i += 2)
            if (filed[i])
                strips.remove(i, crowd[i].pictures[font]);
        for (std::size_t i = 0; i < crowd.size(); ++i)
            strips.find(crowd[i].pictures[font], crowd[i].pictures[font].faintest(), 1000, [&](Id id) {
                EXPECT_EQ(id % 2, 1u) << "removed, yet handed over";
                return true;
            });
        for (std::size_t i = 1; i < crowd.size(); i += 2)
            if (filed[i])
                strips.remove(i, crowd[i].pictures[font]);
        EXPECT_TRUE(strips.empty());
    }
}

// Pictures the strips do not hold (not complete, inked far left of the
// origin, wider than any drawn) are still found, and still find theirs.
TEST(NameIndex, FindsPicturesTheStripsDoNotHold)
{
    std::vector<Named> crowd = drawn({"alice", "aIice", "bob", "i", ""});
    const auto changed = [&](const char* name, auto change) {
        Named made = crowd[0];
        made.name = name;
        made.keys = {std::string("\x01") + name, std::string("\x01") + name};
        for (zk::NamePicture& picture : made.pictures)
            change(picture);
        crowd.push_back(made);
    };
    changed("not complete", [](zk::NamePicture& picture) { picture.text.resize(picture.text.size() / 2); });
    changed("far left", [](zk::NamePicture& picture) { picture.originX += 400; });
    changed("far left, one pixel", [](zk::NamePicture& picture) {
        picture.originX += 400;
        std::fill(picture.text.begin(), picture.text.end(), 0);
        picture.text.front() = 255;
    });
    changed("too wide", [](zk::NamePicture& picture) {
        const int columns = picture.columns + 9000;
        std::vector<std::uint8_t> text(static_cast<std::size_t>(columns) * static_cast<std::size_t>(picture.rows));
        for (int row = 0; row < picture.rows; ++row)
            std::copy_n(picture.text.begin() + static_cast<std::ptrdiff_t>(row) * picture.columns, picture.columns,
                        text.begin() + static_cast<std::ptrdiff_t>(row) * columns);
        picture.columns = columns;
        picture.text = std::move(text);
    });
    expectComplete(crowd, "not held");
}

TEST(NameIndex, FindsNamesWithNextToNoInk)
{
    expectComplete(drawn({"", " ", ".", "'", ",", "\u200B", "-", "i", "l", "I", "|", "..", "\u00B7", "`", "\u02D9",
                          "\u0307", "1", "!", ":"}),
                   "little ink");
}

// Pictures made to be just alike: up to kAlikePixels pixels changed as
// far as they go and every other pixel by up to kAlikeGrey (the greys
// about the middle among them), the width by a pixel.
TEST(NameIndex, FindsPicturesJustAlike)
{
    std::mt19937 random(11);
    const std::vector<Named> crowd = drawn(randomNames(60, 3));
    for (const Named& original : crowd) {
        for (int round = 0; round < 10; ++round) {
            Named twin = original;
            for (zk::NamePicture& picture : twin.pictures) {
                picture.width += static_cast<int>(random() % 3) - 1;
                const auto moved = [&](int value) {
                    return std::clamp(value + static_cast<int>(random() % (2 * zk::NameDrawing::kAlikeGrey + 1)) -
                                          zk::NameDrawing::kAlikeGrey,
                                      0, 255);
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
                for (int changed = 0; changed < zk::NameDrawing::kAlikePixels && !picture.text.empty(); ++changed) {
                    std::uint8_t& cover = picture.text[random() % picture.text.size()];
                    cover = cover < 128 ? 255 : 0;
                }
            }
            twin.keys = {"\x01twin", "\x01twin"};
            if (!zk::NameDrawing::alike(original.pictures, twin.pictures))
                continue; // the turned pixels were beyond another's reach
            zk::NameIndex index;
            index.add(1, original.keys, &original.pictures);
            bool found = false;
            index.candidates(twin.keys, &twin.pictures, [&](Id) {
                found = true;
                return false;
            });
            EXPECT_TRUE(found) << zk::escapeString(original.name) << " round " << round;
        }
    }
}

// Names taken out are found no more; the rest still are.
TEST(NameIndex, ForgetsWhatIsRemoved)
{
    const std::vector<Named> crowd = drawn({"alice", "aIice", "bob", "B0B", "carol", "\u0430lice"});
    zk::NameIndex index;
    for (std::size_t i = 0; i < crowd.size(); ++i)
        index.add(i, crowd[i].keys, &crowd[i].pictures);
    index.remove(1, crowd[1].keys, &crowd[1].pictures);
    index.remove(3, crowd[3].keys, &crowd[3].pictures);
    std::set<Id> found;
    for (const Named& named : crowd)
        index.candidates(named.keys, &named.pictures, [&](Id id) {
            found.insert(id);
            return true;
        });
    EXPECT_EQ(found, (std::set<Id>{0, 2, 4, 5}));
    for (std::size_t i = 0; i < crowd.size(); ++i)
        if (i != 1 && i != 3)
            index.remove(i, crowd[i].keys, &crowd[i].pictures);
    EXPECT_TRUE(index.empty());
}

// Two indexes keeping their strips in one store, as everyone and those
// alone are kept: each name filed in the first, every other one in the
// second too (each cut once, the cuts handed to both), then what the
// second never held taken out of it (its strips are the first's) and the
// first emptied. The second still finds, among its names, every pair
// alike; emptied too, both hold nothing.
TEST(NameIndex, IndexesSharingStripsKeepEachOthers)
{
    std::vector<std::string> names = randomNames(120, 76);
    for (const char* name : {"alice", "aIice", "alice0001", "alice0002", "\u0430lice", "bob", "B0B"})
        names.emplace_back(name);
    const std::vector<Named> crowd = drawn(names);
    std::vector<zk::NameIndex::Cuts> cuts;
    for (const Named& named : crowd)
        cuts.push_back(zk::NameIndex::cutsOf(named.pictures));
    const auto strips = std::make_shared<zk::NameIndex::SharedStrips>();
    zk::NameIndex everyone(strips), alone(strips);
    const auto inAlone = [](std::size_t i) { return i % 2 == 0; };
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        everyone.add(i, crowd[i].keys, &crowd[i].pictures, &cuts[i]);
        if (inAlone(i))
            alone.add(i, crowd[i].keys, &crowd[i].pictures, &cuts[i]);
    }
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        if (!inAlone(i))
            alone.remove(i, crowd[i].keys, &crowd[i].pictures, &cuts[i]);
        everyone.remove(i, crowd[i].keys, &crowd[i].pictures, i % 3 == 0 ? nullptr : &cuts[i]);
    }
    EXPECT_TRUE(everyone.empty());
    for (std::size_t i = 0; i < crowd.size(); ++i) {
        if (!inAlone(i))
            continue;
        std::set<Id> candidates;
        alone.candidates(crowd[i].keys, &crowd[i].pictures, i % 4 == 0 ? nullptr : &cuts[i], [&](Id id) {
            candidates.insert(id);
            return true;
        });
        for (std::size_t j = 0; j < crowd.size(); ++j)
            if (inAlone(j) && alike(crowd[i], crowd[j]))
                EXPECT_TRUE(candidates.count(j))
                    << zk::escapeString(crowd[i].name) << " and " << zk::escapeString(crowd[j].name);
    }
    for (std::size_t i = 0; i < crowd.size(); ++i)
        if (inAlone(i))
            alone.remove(i, crowd[i].keys, &crowd[i].pictures, &cuts[i]);
    EXPECT_TRUE(alone.empty());
}

// The store of strips against a map of their pixels, through many strips
// kept, kept again and let go in a random order: each is found while it has
// a use, by its own pixels, and no other is changed by its going (the
// table's slots moved back into a freed one, covers reused).
TEST(NameIndex, StripStoreFindsWhatItKeeps)
{
    using Store = zk::NameStripStore;
    std::mt19937 random(75);
    Store store;
    // A strip's top, then its covers: few values, so that many strips
    // differ in a cover or two.
    using Key = std::vector<std::uint8_t>;
    std::map<Key, std::pair<Store::StripId, int>> kept; // id and uses
    const auto pixelsOf = [](const Key& key) {
        return Store::Pixels{static_cast<int>(key[0]) - 8, static_cast<int>(key.size() - 1) / Store::kColumns,
                             key.data() + 1};
    };
    const auto randomKey = [&] {
        Key key{static_cast<std::uint8_t>(random() % 16)};
        const std::size_t rows = 1 + random() % 3;
        for (std::size_t i = 0; i < rows * Store::kColumns; ++i)
            key.push_back(static_cast<std::uint8_t>(random() % 3 * 127));
        return key;
    };
    const auto check = [&] {
        for (const auto& [key, held] : kept) {
            ASSERT_EQ(store.find(pixelsOf(key)), held.first);
            const Store::Pixels at = store.at(held.first);
            ASSERT_EQ(at.top, pixelsOf(key).top);
            ASSERT_EQ(Key(at.covers, at.covers + at.rows * Store::kColumns), Key(key.begin() + 1, key.end()));
        }
    };
    constexpr int kSteps = 20000;
    for (int step = 0; step < kSteps; ++step) {
        if (kept.empty() || random() % 3 != 0) {
            const Key key = randomKey();
            const Store::StripId id = store.intern(pixelsOf(key));
            auto& held = kept[key];
            if (held.second > 0)
                ASSERT_EQ(id, held.first);
            held = {id, held.second + 1};
        } else {
            auto it = kept.begin();
            std::advance(it, static_cast<long>(random() % kept.size()));
            const Key key = it->first;
            store.release(it->second.first);
            if (--it->second.second == 0) {
                kept.erase(it);
                ASSERT_EQ(store.find(pixelsOf(key)), Store::kUnknown);
            }
        }
        if (step % 1000 == 0)
            check();
    }
    check();
    EXPECT_EQ(store.find({0, 0, nullptr}), Store::kBlank);
}

// A strip's ink never rules out two strips the compare would count within
// a limit: its count is at most the pixels apart by more than any grey up
// to its gap, whatever the strips' rows, in its window or reaching out of
// it (tall marks, low descenders).
TEST(NameIndex, StripInkNeverCountsMoreThanThePixels)
{
    using Store = zk::NameStripStore;
    std::mt19937 random(2026);
    constexpr std::uint8_t kCovers[] = {
        0, 40, Store::Ink::kLit - 1, Store::Ink::kLit, 120, Store::Ink::kHigh - 1, Store::Ink::kHigh, 255};
    struct Strip {
        int top = 0;
        std::vector<std::uint8_t> covers;
        Store::Pixels pixels() const { return {top, static_cast<int>(covers.size()) / Store::kColumns, covers.data()}; }
    };
    const auto randomStrip = [&] {
        Strip strip;
        const int rows = 1 + static_cast<int>(random() % 40);
        strip.top = Store::Ink::kTop - 8 + static_cast<int>(random() % 48);
        for (int i = 0; i < rows * Store::kColumns; ++i)
            strip.covers.push_back(kCovers[random() % std::size(kCovers)]);
        return strip;
    };
    // The pixels of two strips apart by more than `apart`, laid by row.
    const auto differing = [](const Strip& a, const Strip& b, int apart) {
        const int top = std::min(a.top, b.top);
        const int bottom = std::max(a.top + a.pixels().rows, b.top + b.pixels().rows);
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int column = 0; column < Store::kColumns; ++column)
                count += std::abs(a.pixels().rowAt(y)[column] - b.pixels().rowAt(y)[column]) > apart;
        return count;
    };
    constexpr int kPairs = 20000;
    int ruledOut = 0;
    for (int pair = 0; pair < kPairs; ++pair) {
        const Strip a = randomStrip(), b = randomStrip();
        const int bound = Store::fewestDiffering(Store::inkOf(a.pixels()), Store::inkOf(b.pixels()));
        ASSERT_LE(bound, differing(a, b, Store::Ink::kGap)) << "pair " << pair;
        ruledOut += bound > zk::NameDrawing::kAlikePixels;
    }
    // It rules out many: a bound of 0 would pass too.
    EXPECT_GT(ruledOut, kPairs / 40);
}

} // namespace
