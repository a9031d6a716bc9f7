// The file under a decoding stream, closed when the stream goes.
#pragma once

#include "foundation/StringUtil.h"

#include <cstdio>
#include <memory>

namespace zkaudio {

using FileHandle = std::unique_ptr<std::FILE, zk::engine::FileCloser>;

// Opens a sound file for binary reading; empty when it cannot be opened.
FileHandle openSoundFile(const char* path);

}  // namespace zkaudio
