#include "foundation/names/NameRoom.h"

#include "foundation/names/Badges.h"
#include "foundation/names/StrangerText.h"

#include <glib.h>

#include <algorithm>
#include <vector>

namespace zk {

std::string cutShownName(std::string_view name, const std::function<bool(const std::string& shown)>& fits, bool* cut)
{
    std::string shown = shownName(name);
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
    std::size_t fitting = 0, tooMany = ends.size() - 1;
    std::string best;
    while (tooMany > fitting + 1) {
        const std::size_t middle = fitting + (tooMany - fitting) / 2;
        std::string tried = shownName(std::string_view(valid).substr(0, ends[middle]));
        if (fits(tried + mark)) {
            fitting = middle;
            best = std::move(tried);
        } else {
            tooMany = middle;
        }
    }
    // A cut between words ends at the word: a blank before the mark would
    // show as a mark of its own.
    std::size_t end = ends[fitting];
    while (end > 0 && g_unichar_isspace(g_utf8_get_char(g_utf8_prev_char(valid.c_str() + end))))
        end = static_cast<std::size_t>(g_utf8_prev_char(valid.c_str() + end) - valid.c_str());
    if (end != ends[fitting])
        best = shownName(std::string_view(valid).substr(0, end));
    return best + mark;
}

bool showsPlain(std::string_view shown)
{
    const std::vector<ShownRun> runs = shownRuns(shown);
    // A blank between two badges shows nothing of its own.
    const auto showsSomething = [](std::string_view text) {
        for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at))
            if (!g_unichar_isspace(g_utf8_get_char(at)))
                return true;
        return false;
    };
    return std::any_of(runs.begin(), runs.end(),
                       [&](const ShownRun& run) { return !run.badge && showsSomething(run.text); });
}

std::string withPlainStart(std::string shown)
{
    if (showsPlain(shown))
        return shown;
    return shown.empty() ? std::string(kNamelessName) : std::string(kNamelessName) + " " + shown;
}

} // namespace zk
