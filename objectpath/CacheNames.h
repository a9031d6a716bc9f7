#pragma once

#include <string>

// How world names become cache file names and URLs. Names come from the
// world (object names, world settings, action text) and are untrusted.
namespace zk::cachenames {

// Longest cache file name we create; longer names are shortened with a hash
// so that they stay under the file system's limit (NAME_MAX is 255) and
// leave room for the temporary download suffix.
constexpr size_t kMaxFileNameBytes = 200;

// One path component for `name`: bytes below 0x20, '"', '*', '/', ':', '<',
// '>', '?', '\\' and '|' become '-', every ".." becomes "--" (so the result
// can never name a parent folder), "" and "." become "-" and "-.", and names
// longer than kMaxFileNameBytes keep a prefix, a hash of the whole name and
// their ending.
std::string toFileName(const std::string& name);

// "tree.rwx" -> "tree.zip", "tree" -> "tree.zip", "a.b.c" -> "a.b.zip".
std::string modelFileName(const std::string& name);

// True for absolute http:// and https:// URLs (scheme case-insensitive) with
// no control bytes: the only URLs the object path fetches.
bool isFetchableUrl(const std::string& url);

// Percent-encodes blanks and bytes of 0x7f and above, which world names may
// hold but a request line may not.
std::string encodeForRequest(const std::string& url);

} // namespace zk::cachenames
