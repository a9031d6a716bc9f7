#pragma once
// The one check that decides whether an address from the world may become
// a link in the chat or be handed to the desktop's browser: what it shows
// must be what it is. Every path that makes a link or opens an address
// (the "url" command, the world server's addresses, chat lines, web
// surfaces) asks here.
//
// Threads: any (pure functions).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zk {

// True when the text is valid UTF-8 and holds no character that shows as
// nothing or as something else: controls and format characters (Unicode
// Cc and Cf: the bidirectional marks and controls, zero-width characters,
// the soft hyphen, the byte order mark), line and paragraph separators (Zl,
// Zp), spaces and blanks of any kind (Zs and other whitespace), and
// private-use, surrogate or unassigned code points, which the reader cannot
// know how to read.
bool isPlainText(std::string_view text);

// The form of an address in which it may be a link or be opened: "http://"
// or "https://" (in any case) and a host, the whole text plain
// (isPlainText), a host with non-ASCII letters in its ASCII (punycode) form,
// so that a look-alike host shows as the different name it is. None when
// the address may be neither, and when the host is not the one a browser
// opens:
// - user information before it ("name@host") or a backslash right after
//   it (where browsers end the host, as at a slash);
// - a '%' in it, which browsers decode ("a%2eb" opens "a.b"; the path and
//   query may hold '%');
// - a host a browser reads as an IPv4 address (its last label, after one
//   final dot, is decimal digits or "0x" and hexadecimal digits) that is
//   not four decimal parts, each 0 to 255 without leading zeros: "127.1",
//   "0x7f.1", "2130706433" and "0177.0.0.1" all open 127.0.0.1. Read on
//   the ASCII form, so full-width digits count; "[...]" literals as before;
// - anything after it in the authority but a port: ':' and decimal digits
//   up to 65535, or ':' alone (the scheme's own port, as browsers read it);
// - a host a browser refuses (HostName.h): "[...]" that is no IPv6
//   address, a bracket anywhere else, an empty label, an "xn--" label
//   whose punycode does not decode to a valid label.
std::optional<std::string> browserAddress(std::string_view text);

// Where a chat line may hold addresses: each run from "http://", "https://"
// or "www." to the next blank, as [begin, end) byte offsets. Both the
// chat, which makes the links, and the link limit, which counts them, read
// a line through this, so that they always agree on what a link is.
struct TextRun {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::vector<TextRun> chatAddressRuns(std::string_view line);

} // namespace zk
