#include "frontend/gtk/ChatLine.h"

#include "foundation/WebAddress.h"
#include "foundation/names/Badges.h"
#include "foundation/names/NameRoom.h"
#include "foundation/names/StrangerText.h"
#include "frontend/gtk/BadgeStyle.h"

#include <optional>

namespace zkfrontend {
namespace {

// A link written without its scheme, and the scheme it gets.
constexpr const char* kBareStart = "www.";
constexpr const char* kBareScheme = "http://";

// Appends a shown text to the line, its badges' delimiters dropped and
// their spans noted. Its plain runs are kept to one line as any text is (a
// shown name already is; a caller that passed one as sent still cannot
// break the line or carry a badge's delimiter into it).
void appendShown(ChatLine& line, std::string_view shown)
{
    for (const zk::ShownRun& run : zk::shownRuns(shown)) {
        const std::size_t begin = line.text.size();
        line.text.append(run.badge ? std::string(run.text) : zk::oneLineText(run.text));
        if (run.badge)
            line.badges.push_back({begin, line.text.size()});
    }
}

} // namespace

std::vector<ChatLink> findChatLinks(const std::string& line, std::size_t textStart)
{
    std::vector<ChatLink> links;
    const std::size_t from = std::min(textStart, line.size());
    for (const zk::TextRun& found : zk::chatAddressRuns(std::string_view(line).substr(from))) {
        ChatLink link;
        link.begin = from + found.begin;
        link.end = from + found.end;
        std::string run = line.substr(link.begin, link.end - link.begin);
        const bool bare = run.rfind(kBareStart, 0) == 0;
        if (bare)
            run = kBareScheme + run;
        // An address needs more than its opening, and one that does not
        // read as it shows is no link.
        const size_t opening = run.find("://") + 3;
        std::optional<std::string> plain = zk::browserAddress(run);
        if (run.compare(opening, std::string::npos, kBareStart) != 0 && plain) {
            link.url = std::move(*plain);
            link.shown = bare ? link.url.substr(std::string_view(kBareScheme).size()) : link.url;
            links.push_back(std::move(link));
        }
    }
    return links;
}

std::string shownChatLine(const std::string& line, std::vector<ChatLink>& links)
{
    std::string shown;
    size_t copied = 0;
    for (ChatLink& link : links) {
        shown.append(line, copied, link.begin - copied);
        copied = link.end;
        shown += kChatLinkOpen;
        link.begin = shown.size();
        shown += link.shown;
        link.end = shown.size();
        shown += kChatLinkClose;
    }
    shown.append(line, copied, std::string::npos);
    return shown;
}

ChatLine chatLine(std::string_view sender, std::string_view text, ChatSender how, bool object, bool linksShown,
                  const std::function<std::string(const std::string& sender)>& fitSender)
{
    ChatLine line;
    line.text = kChatLineStart;
    std::string senderShown(sender);
    if (object) {
        const std::string tag = zk::badge(kObjectSender);
        // Named or not, something plain before the tag: only the client's
        // own lines show a badge alone as their sender.
        senderShown = zk::withPlainStart(std::move(senderShown)) + " " + tag;
        how = ChatSender::Said;
    }
    if (fitSender)
        senderShown = fitSender(senderShown);
    if (how == ChatSender::Said || !senderShown.empty()) {
        line.sender.begin = line.text.size();
        appendShown(line, senderShown);
        line.text += how == ChatSender::Said ? ":\t" : "\t";
        line.sender.end = line.text.size();
    }
    const std::size_t textStart = line.text.size();
    line.text += zk::oneLineText(text);
    if (linksShown) {
        line.links = findChatLinks(line.text, textStart);
        line.text = shownChatLine(line.text, line.links);
    }
    line.text += '\n';
    return line;
}

ChatLine noticeLine(std::string_view shown)
{
    ChatLine line;
    line.text = kChatLineStart;
    appendShown(line, shown);
    line.text += '\n';
    return line;
}

ChatLineTags createChatLineTags(GtkTextBuffer* buffer)
{
    const GdkRGBA background = badgeBackground();
    const GdkRGBA foreground = badgeForeground();
    ChatLineTags tags;
    tags.sender = gtk_text_buffer_create_tag(buffer, nullptr, "background-rgba", &kChatSenderBand, nullptr);
    tags.badge = gtk_text_buffer_create_tag(buffer, nullptr, "background-rgba", &background, "foreground-rgba",
                                            &foreground, nullptr);
    return tags;
}

void tagSenderPart(GtkTextBuffer* buffer, int startOffset, const ChatLine& line, const ChatLineTags& tags)
{
    const char* text = line.text.c_str();
    GtkTextIter from;
    GtkTextIter to;
    const auto tag = [&](GtkTextTag* what, const ChatSpan& span) {
        gtk_text_buffer_get_iter_at_offset(
            buffer, &from, startOffset + static_cast<int>(g_utf8_pointer_to_offset(text, text + span.begin)));
        gtk_text_buffer_get_iter_at_offset(
            buffer, &to, startOffset + static_cast<int>(g_utf8_pointer_to_offset(text, text + span.end)));
        gtk_text_buffer_apply_tag(buffer, what, &from, &to);
    };
    if (line.sender.end > line.sender.begin)
        tag(tags.sender, line.sender);
    for (const ChatSpan& badge : line.badges)
        tag(tags.badge, badge);
}

} // namespace zkfrontend
