/*
 * Wraps the client's own words in delimiters and cuts shown text apart again; shownRuns does the
 * one scan, which plainShown joins back up and nameAndNumber reads from its end.
 */
#include "foundation/names/Badges.h"

namespace zk {

std::string badge(std::string_view text)
{
    std::string out;
    out.reserve(kBadgeOpen.size() + text.size() + kBadgeClose.size());
    out.append(kBadgeOpen).append(text).append(kBadgeClose);
    return out;
}

// The runs are views into `shown`, so its bytes must outlive them.
std::vector<ShownRun> shownRuns(std::string_view shown)
{
    std::vector<ShownRun> runs;
    std::size_t plainStart = 0;
    std::size_t at = 0;
    while ((at = shown.find(kBadgeOpen, at)) != std::string_view::npos) {
        const std::size_t inside = at + kBadgeOpen.size();
        const std::size_t close = shown.find(kBadgeClose, inside);
        if (close == std::string_view::npos)
            break;
        // A second open before the close: the first is out of place.
        const std::size_t reopen = shown.find(kBadgeOpen, inside);
        if (reopen != std::string_view::npos && reopen < close) {
            // plainStart stays put, so the skipped open falls into the next plain run.
            at = reopen;
            continue;
        }
        if (at > plainStart)
            runs.push_back({shown.substr(plainStart, at - plainStart), false});
        runs.push_back({shown.substr(inside, close - inside), true});
        // With three-byte delimiters, "Al " and a badge of "#12" give at 3, inside 6 and close 9,
        // so the scan resumes at 12.
        at = plainStart = close + kBadgeClose.size();
    }
    if (plainStart < shown.size())
        runs.push_back({shown.substr(plainStart), false});
    return runs;
}

std::string plainShown(std::string_view shown)
{
    std::string out;
    out.reserve(shown.size());
    for (const ShownRun& run : shownRuns(shown))
        out.append(run.text);
    return out;
}

NameAndNumber nameAndNumber(std::string_view shown)
{
    const std::vector<ShownRun> runs = shownRuns(shown);
    if (runs.empty() || !runs.back().badge)
        return {shown, {}};
    // The badge's run points into `shown`, between its delimiters.
    const std::size_t open = static_cast<std::size_t>(runs.back().text.data() - shown.data()) - kBadgeOpen.size();
    std::string_view name = shown.substr(0, open);
    // At most one blank goes, and it is then in neither part: fitChatSender cuts its tag from the
    // name's end to keep it.
    if (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    return {name, shown.substr(open)};
}

} // namespace zk
