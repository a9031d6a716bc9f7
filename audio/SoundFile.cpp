/*
 * Decides which reader a sound file needs and opens WAV data for it. The content is tried as an
 * archive first, and only when that yields nothing does the path's own ending count. Both routes
 * go through the same ending parser and type table, and a Wav result carries an open stream, while
 * the other types carry none.
 */
#include "audio/SoundFile.h"

#include "audio/WavLoader.h"
#include "foundation/ArchiveReader.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace zkaudio {

static_assert(kMaxWavEntryBytes > WavLoader::kMaxDataBytes, "a WAV entry holds its samples and headers");

namespace {

struct ExtensionType {
    const char* extension;
    SoundFileType type;
};

// Endings must be lower case here, since the lookup lowers only the text it is given.
constexpr ExtensionType kExtensionTypes[] = {
    {"wav", SoundFileType::Wav},
    {"ogg", SoundFileType::Vorbis},
    {"opus", SoundFileType::Opus},
    {"mp3", SoundFileType::Mp3},
};

// ASCII only: the user's locale must not change how an ending reads.
std::string lowerCase(std::string text)
{
    // Bytes outside A to Z, including those of UTF-8 characters, pass through unchanged.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The first entry of the archive at path typed by its name; a WAV entry is
// extracted. Unsupported (and no stream) when the file is no archive, holds
// no entry or its WAV entry cannot be extracted.
SoundFileChoice chooseFromArchive(const std::string& path, const std::string& password)
{
    // Each early return below leaves fromArchive false, which tells chooseSoundFile to fall back
    // to the path's ending.
    SoundFileChoice choice;
    zk::engine::ArchiveReader archive;
    if (!archive.open(path) || archive.files().empty())
        return choice;
    const std::string& entry = archive.files().front().name;
    const SoundFileType type = soundFileTypeForExtension(soundFileExtension(entry));
    if (type == SoundFileType::Wav) {
        // The limit has to be set before extraction, because the entry is unpacked wholly into
        // memory.
        archive.setMaxEntrySize(kMaxWavEntryBytes);
        auto bytes = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
        if (!archive.fileToStream(entry, bytes.get(), password))
            return choice;
        choice.wav = std::move(bytes);
    }
    // Set even for an entry of unknown type: an archive named a.mp3 whose first entry is notes.txt
    // stays Unsupported and is not retried as MP3.
    choice.type = type;
    choice.fromArchive = true;
    return choice;
}

} // namespace

FileHandle openSoundFile(const char* path)
{
    return FileHandle(zk::engine::openFile(path, "rb"));
}

SoundFileType soundFileTypeForExtension(const std::string& extension)
{
    const std::string lower = lowerCase(extension);
    for (const ExtensionType& known : kExtensionTypes) {
        if (lower == known.extension)
            return known.type;
    }
    return SoundFileType::Unsupported;
}

std::string soundFileExtension(const std::string& name)
{
    const std::size_t slash = name.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.find_last_of('.');
    // A dot in a directory name does not count: in "a.b/tune" the dot is at 1 but the name starts
    // at 4, so the result is empty. "a.b/Tune.OGG" gives "ogg".
    if (dot == std::string::npos || dot < start)
        return {};
    return lowerCase(name.substr(dot + 1));
}

SoundFileChoice chooseSoundFile(const std::string& path, const std::string& password)
{
    SoundFileChoice choice = chooseFromArchive(path, password);
    // The flag is tested rather than the type, since Unsupported can also be an archive's final
    // answer.
    if (choice.fromArchive)
        return choice;
    choice.type = soundFileTypeForExtension(soundFileExtension(path));
    if (choice.type == SoundFileType::Wav) {
        // Opened here so that an unreadable file becomes Unsupported and Wav is never returned
        // without a stream.
        auto file = std::make_unique<std::ifstream>(path, std::ios::binary);
        if (!*file)
            choice.type = SoundFileType::Unsupported;
        else
            choice.wav = std::move(file);
    }
    return choice;
}

} // namespace zkaudio
