#pragma once
// The host of a web address as a browser reads it (the host parser of the
// WHATWG URL standard, for http and https): an IPv6 address literal, or a
// domain name that IDNA processing (UTS #46, as browsers run it) turns
// into its ASCII form. A host a browser refuses is refused here too, so
// that what an address shows is all it can open.
//
// Threads: any (pure functions).

#include <optional>
#include <string>
#include <string_view>

namespace zk {

// True for "[" an IPv6 address "]": eight groups of up to four hexadecimal
// digits, "::" at most once for a run of zero groups, and perhaps a dotted
// IPv4 address (four decimal parts, 0 to 255, without leading zeros) as the
// last two; no zone ("%...").
bool isIpv6Literal(std::string_view host);

// The ASCII form of a domain name as browsers make it: letters of other
// scripts and compatibility forms mapped (UTS #46, nontransitional, bidi
// and joiner rules checked) and each label of letters of other scripts in
// its punycode form, all in lower case. None when a browser refuses the
// name: a label that is empty (but for one final dot, the root), an "xn--"
// label whose punycode decodes to nothing or to no valid label, a
// character IDNA disallows, or, after mapping, one that may not stand in a
// host (a blank or control, '#', '%', '/', ':', '<', '>', '?', '@', '[',
// '\', ']', '^' or '|').
std::optional<std::string> asciiDomainName(std::string_view name);

} // namespace zk
