#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <zlib.h>

#include "foundation/GzipInfo.h"

// minizip's file-function tables (ioapi.h); only pointers cross this header.
struct zlib_filefunc_def_s;
struct zlib_filefunc64_def_s;

namespace zk::engine {

// Read access to downloaded archives: a zip archive (with optional
// traditional PKWARE encryption per entry) or one gzip-compressed file,
// from a file on disk or from a block of memory. Not thread-safe: one
// reader per loader-thread task.
class ArchiveReader {
public:
    struct File {
        std::string name;       // as stored in the archive
        bool encrypted = false; // zip general-purpose flag bit 0; never for gzip
    };

    // The block read by the in-memory minizip table.
    struct MemoryBlock {
        const unsigned char* data = nullptr;
        std::uint64_t size = 0;
        std::uint64_t position = 0;
    };

    // No entry inflates beyond this many bytes unless changed with
    // setMaxEntrySize: archives come from any world server.
    static constexpr std::uint64_t kDefaultMaxEntrySize = 256ull * 1024 * 1024;

    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // Zip first, then gzip. False at once when the reader is already open.
    bool open(const std::string& path);
    // The block must stay valid while the reader is open.
    bool open(const void* data, unsigned long size);

    // The single forms; they close whatever the reader had open first.
    bool openZip(const std::string& path);
    bool openZip(const void* data, unsigned long size);
    bool openGzip(const std::string& path);
    bool openGzip(const void* data, unsigned long size);

    const std::vector<File>& files() const { return files_; }

    // Inflates one entry into out. The password is used only for an
    // encrypted zip entry. False when the entry is missing, the password is
    // wrong, the data is corrupt or truncated (CRC or length mismatch), or
    // the entry would inflate beyond its declared size or the size limit.
    bool fileToStream(const std::string& name, std::ostream* out, const std::string& password);

    void close();

    // Cap on the inflated size of one entry.
    void setMaxEntrySize(std::uint64_t bytes) { maxEntrySize_ = bytes; }
    std::uint64_t maxEntrySize() const { return maxEntrySize_; }

    // Fills a minizip table that reads from block (open returns the block
    // itself as the stream).
    static void fillInMemoryZipFileFunc(zlib_filefunc64_def_s* table, MemoryBlock* block);

private:
    enum Mode { Closed = 0, Zip = 1, GzipFile = 2, GzipMemory = 3 };

    bool openZipWith(const void* path, zlib_filefunc64_def_s* table);
    bool zipEntryToStream(const std::string& name, std::ostream* out, const std::string& password);
    bool gzipFileToStream(const std::string& name, std::ostream* out);
    bool gzipMemoryToStream(std::ostream* out);

    Mode mode_ = Closed;
    void* zip_ = nullptr; // minizip unzFile
    gzFile gzip_ = nullptr;
    MemoryBlock memory_; // for GzipMemory, position is the header length
    std::vector<File> files_;
    // Where minizip finds each zip entry, parallel to files_.
    struct EntryPosition {
        std::uint64_t directoryOffset = 0;
        std::uint64_t index = 0;
    };
    std::vector<EntryPosition> entryPositions_;
    std::uint64_t maxEntrySize_ = kDefaultMaxEntrySize;
};

// Fills a minizip table with C stdio functions (read-only).
void fillZipPathFileFunc(zlib_filefunc_def_s* table);
void fillZipPathFileFunc(zlib_filefunc64_def_s* table);

} // namespace zk::engine
