#include "foundation/names/NameRoom.h"

#include "foundation/names/Badges.h"
#include "foundation/names/StrangerText.h"

#include <glib.h>
#include <pango/pango.h>

#include <algorithm>
#include <vector>

namespace zk {
namespace {

bool blank(const char* at)
{
    return g_unichar_isspace(g_utf8_get_char(at));
}

// Whether a text holds anything but blanks.
bool showsSomething(std::string_view text)
{
    for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at))
        if (!blank(at))
            return true;
    return false;
}

// The text without blanks at either end.
std::string_view withoutOuterBlanks(std::string_view text)
{
    while (!text.empty() && blank(text.data()))
        text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
    while (!text.empty()) {
        const char* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
        if (!last || !blank(last))
            break;
        text.remove_suffix(static_cast<std::size_t>(text.data() + text.size() - last));
    }
    return text;
}

// A shown text in the pieces a cut keeps or leaves whole: each badge with
// its delimiters, each grapheme cluster of a plain run.
std::vector<std::string_view> cutPieces(std::string_view shown)
{
    std::vector<std::string_view> pieces;
    for (const ShownRun& run : shownRuns(shown)) {
        if (run.badge) {
            pieces.emplace_back(run.text.data() - kBadgeOpen.size(),
                                run.text.size() + kBadgeOpen.size() + kBadgeClose.size());
            continue;
        }
        const auto characters = static_cast<std::size_t>(
            g_utf8_strlen(run.text.data(), static_cast<gssize>(run.text.size())));
        std::vector<PangoLogAttr> attributes(characters + 1);
        pango_get_log_attrs(run.text.data(), static_cast<int>(run.text.size()), -1, nullptr, attributes.data(),
                            static_cast<int>(attributes.size()));
        const char* start = run.text.data();
        const char* at = start;
        for (std::size_t i = 0; i < characters; ++i) {
            at = g_utf8_next_char(at);
            if (attributes[i + 1].is_cursor_position || i + 1 == characters) {
                pieces.emplace_back(start, static_cast<std::size_t>(at - start));
                start = at;
            }
        }
    }
    return pieces;
}

bool blankPiece(std::string_view piece)
{
    return !piece.empty() && piece.front() != kBadgeOpen.front() && !showsSomething(piece);
}

} // namespace

std::string cutShownName(std::string_view name, const std::function<bool(const std::string& shown)>& fits, bool* cut)
{
    std::string shown = withPlainStart(shownName(name));
    const bool whole = fits(shown);
    if (cut)
        *cut = !whole;
    if (whole)
        return shown;
    const std::string mark = badge(kCutMark);
    // The most characters whose shown form fits, found by halves: none
    // fit at first, all are too many.
    const std::string valid = validUtf8(name);
    std::vector<std::size_t> ends{0};
    for (const char* at = valid.c_str(); *at;) {
        at = g_utf8_next_char(at);
        ends.push_back(static_cast<std::size_t>(at - valid.c_str()));
    }
    const auto shownStart = [&](std::size_t end) { return shownName(std::string_view(valid).substr(0, end)); };
    std::size_t fitting = 0, tooMany = ends.size() - 1;
    while (tooMany > fitting + 1) {
        const std::size_t middle = fitting + (tooMany - fitting) / 2;
        if (fits(withPlainStart(shownStart(ends[middle]) + mark)))
            fitting = middle;
        else
            tooMany = middle;
    }
    // A cut between words ends at the word: a blank before the mark would
    // show as a mark of its own.
    std::size_t end = ends[fitting];
    while (end > 0 && blank(g_utf8_prev_char(valid.c_str() + end)))
        end = static_cast<std::size_t>(g_utf8_prev_char(valid.c_str() + end) - valid.c_str());
    return withPlainStart(shownStart(end) + mark);
}

bool showsPlain(std::string_view shown)
{
    const std::vector<ShownRun> runs = shownRuns(shown);
    // A blank between two badges shows nothing of its own.
    return std::any_of(runs.begin(), runs.end(),
                       [&](const ShownRun& run) { return !run.badge && showsSomething(run.text); });
}

bool startsPlain(std::string_view shown)
{
    const std::vector<ShownRun> runs = shownRuns(shown);
    return !runs.empty() && !runs.front().badge && !runs.front().text.empty() && !blank(runs.front().text.data());
}

std::string withPlainStart(std::string shown)
{
    if (startsPlain(shown))
        return shown;
    const std::vector<ShownRun> runs = shownRuns(shown);
    const auto plain = std::find_if(runs.begin(), runs.end(),
                                    [](const ShownRun& run) { return !run.badge && showsSomething(run.text); });
    if (plain == runs.end())
        return shown.empty() ? std::string(kNamelessName) : std::string(kNamelessName) + " " + shown;
    // The plain part from its first character that shows, then the marks
    // that stood before it.
    const char* first = plain->text.data();
    while (blank(first))
        first = g_utf8_next_char(first);
    const auto from = static_cast<std::size_t>(first - shown.data());
    const std::string_view text(shown);
    return std::string(text.substr(from)) + " " + std::string(withoutOuterBlanks(text.substr(0, from)));
}

std::string shownPlainFirst(std::string_view name)
{
    return withPlainStart(shownName(name));
}

std::string cutShown(std::string_view shown, CutAt at, const std::function<bool(const std::string& shown)>& fits)
{
    if (fits(std::string(shown)))
        return std::string(shown);
    const std::vector<std::string_view> pieces = cutPieces(shown);
    if (pieces.size() < 2)
        return std::string(shown);
    const std::string mark = badge(kCutMark);
    const auto keeping = [&](std::size_t head, std::size_t tail) {
        std::size_t headEnd = head;
        while (headEnd > 1 && blankPiece(pieces[headEnd - 1]))
            --headEnd;
        std::size_t tailStart = pieces.size() - tail;
        while (tailStart < pieces.size() && blankPiece(pieces[tailStart]))
            ++tailStart;
        std::string out;
        for (std::size_t i = 0; i < headEnd; ++i)
            out.append(pieces[i]);
        out += mark;
        for (std::size_t i = tailStart; i < pieces.size(); ++i)
            out.append(pieces[i]);
        return out;
    };
    // The most pieces whose form fits, found by halves: `least` is kept
    // even where nothing fits, `tooMany` never.
    const auto most = [&](std::size_t least, std::size_t tooMany, const std::function<std::string(std::size_t)>& form) {
        while (tooMany - least > 1) {
            const std::size_t middle = least + (tooMany - least) / 2;
            if (fits(form(middle)))
                least = middle;
            else
                tooMany = middle;
        }
        return least;
    };
    const auto head = [&](std::size_t kept) { return at == CutAt::End ? kept : (kept + 1) / 2; };
    const std::size_t kept = most(1, pieces.size(),
                                  [&](std::size_t kept) { return keeping(head(kept), kept - head(kept)); });
    // The start takes what room a wide piece the end could not keep left.
    const std::size_t tail = kept - head(kept);
    const std::size_t longest = most(head(kept), pieces.size() - tail,
                                     [&](std::size_t longer) { return keeping(longer, tail); });
    return keeping(longest, tail);
}

} // namespace zk
