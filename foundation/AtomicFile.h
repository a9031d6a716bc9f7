#pragma once

#include <sys/types.h>

#include <string>

namespace zk::util {

// Replaces the file at `path` with `contents` so that readers see either the
// old or the new file, never a partial one: the bytes go to a temporary file
// in the same folder (created with `mode`), are flushed to disk, and the
// temporary file is renamed over `path`. On failure `path` is unchanged, the
// temporary file is removed and, when `error` is given, it receives a
// readable reason. When `path` is a symbolic link, the file it points to is
// replaced and the link stays.
bool writeFileAtomically(const std::string& path, const std::string& contents, mode_t mode,
                         std::string* error = nullptr);

} // namespace zk::util
