// Sound files as the object path delivers them: opening one for a decoding
// stream, and telling which reader a downloaded file needs. Runs on any
// thread (object-path loader threads); nothing here is shared.
#pragma once

#include "foundation/StringUtil.h"

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>

namespace zkaudio {

using FileHandle = std::unique_ptr<std::FILE, zk::engine::FileCloser>;

// Opens a sound file for binary reading; empty when it cannot be opened.
FileHandle openSoundFile(const char* path);

enum class SoundFileType { Unsupported, Wav, Vorbis, Opus, Mp3 };

// The reader a file ending calls for, in any case: "wav", "ogg", "opus",
// "mp3"; every other ending is Unsupported.
SoundFileType soundFileTypeForExtension(const std::string& extension);

// The lower-cased text after the last "." of the name's last path
// component; empty when that component has no ".".
std::string soundFileExtension(const std::string& name);

struct SoundFileChoice {
    SoundFileType type = SoundFileType::Unsupported;
    // The type came from the first entry of an archive (zip or gzip).
    bool fromArchive = false;
    // For Wav only: the WAV bytes, from the archive entry or the file itself.
    std::unique_ptr<std::istream> wav;
};

// Decides how to play a downloaded sound file. A file that opens as an
// archive with at least one entry is typed by its first entry's name, and
// a WAV entry is extracted with the password (at most kMaxWavEntryBytes);
// anything else (not an archive, empty, a WAV entry that cannot be
// extracted) is typed by the path's own ending. Streamed types (Ogg Vorbis,
// Opus, MP3) are decoded from the path by their stream classes.
SoundFileChoice chooseSoundFile(const std::string& path, const std::string& password);

// A WAV entry inflating beyond this is refused: the WAV reader would refuse
// its samples anyway.
constexpr std::uint64_t kMaxWavEntryBytes = (64u << 20) + (1u << 20);

} // namespace zkaudio
