#pragma once
// Which addresses from world content the client fetches: full addresses
// (a scheme followed by "://") only over http and https. World settings
// and objects come from strangers; a "file://" or other scheme must not
// reach the downloader. Names without "://" are relative to the object
// path, whose downloader keeps them below it. Any thread.

#include <string>

namespace zk::urlpolicy {

// True when the text names a full address (it contains "://").
bool isFullAddress(const std::string& text);

// True for an address whose scheme is http or https (any case) followed by
// "://" and at least one more character.
bool isFetchableAddress(const std::string& address);

} // namespace zk::urlpolicy
