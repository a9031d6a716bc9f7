#pragma once

#include <optional>
#include <string>

// How world names become cache file names and URLs. Names come from the
// world (object names, world settings, action text) and are untrusted.
// Pure functions: any thread.
namespace zk::cachenames {

// Longest cache file name we create; longer names are shortened with a hash
// so that they stay under the file system's limit (NAME_MAX is 255) and
// leave room for the temporary download suffix.
constexpr size_t kMaxFileNameBytes = 200;

// A download is written to "<cache file>" + kPartialMarker + six random
// characters and renamed when complete. No cache name holds the marker, as
// toFileName replaces every ':'.
constexpr const char* kPartialMarker = ".part:";

// One path component for `name`: bytes below 0x20, '"', '*', '/', ':', '<',
// '>', '?', '\\' and '|' become '-', every ".." becomes "--" (so the result
// can never name a parent folder), "" and "." become "-" and "-.", and names
// longer than kMaxFileNameBytes keep a prefix, a hash of the whole name and
// their ending.
std::string toFileName(const std::string& name);

// "tree.rwx" -> "tree.zip", "tree" -> "tree.zip", "a.b.c" -> "a.b.zip"; only
// the last path segment's ending is replaced ("v1.2/tree" -> "v1.2/tree.zip").
std::string modelFileName(const std::string& name);

// True for absolute http:// and https:// URLs (scheme case-insensitive) with
// no control bytes: the only URLs the object path fetches.
bool isFetchableUrl(const std::string& url);

// Percent-encodes blanks and bytes of 0x7f and above, which world names may
// hold but a request line may not.
std::string encodeForRequest(const std::string& url);

// `relative` (a kind folder and a name, "textures/wood.jpg") made safe to put
// after an object path: "." and ".." segments are resolved, '?', '#' and '\\'
// are percent-encoded so that a name can only ever be a path. Empty when the
// name climbs above the object path, also through percent-encoded dots,
// encoded slashes or backslashes, which some servers decode.
std::optional<std::string> pathBelowRoot(const std::string& relative);

// root + pathBelowRoot(relative), when that exists and stays on the root's
// scheme, host and port (a root without any path gets its "/" first). Roots
// that are no http(s) URL are joined unchecked; they are never fetched.
std::optional<std::string> urlBelowRoot(const std::string& root, const std::string& relative);

// The URL without "user:password@" (nor login options); unchanged when it
// has none or cannot be parsed.
std::string withoutCredentials(const std::string& url);

// Whether a transfer of `from` may follow a redirect to `to`: same scheme,
// host and port, or the step from http to https on the same host with both
// default ports, and never a target that carries credentials.
bool isAllowedRedirect(const std::string& from, const std::string& to);

} // namespace zk::cachenames
