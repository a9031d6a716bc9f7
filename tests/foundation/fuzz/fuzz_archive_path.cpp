// Downloaded archive files as the object path hands them over: a path on
// disk, opened as zip or gzip (each form alone and the combined open),
// listed, and every entry extracted, with and without a password.
#include "foundation/ArchiveReader.h"
#include "foundation/GzipInfo.h"
#include "tests/support/FuzzInputFile.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace {

// Swallows the extracted bytes.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

constexpr std::uint64_t kFuzzEntryLimit = 8 * 1024 * 1024;
constexpr std::size_t kMaxEntriesTried = 16;

using OpenForm = bool (zk::engine::ArchiveReader::*)(const std::string&);
constexpr OpenForm kCombinedOpen = &zk::engine::ArchiveReader::open;

void extractAll(OpenForm open, const std::string& path)
{
    zk::engine::ArchiveReader reader;
    reader.setMaxEntrySize(kFuzzEntryLimit);
    if (!(reader.*open)(path))
        return;
    DiscardBuffer discard;
    std::ostream out(&discard);
    const auto files = reader.files();
    for (std::size_t i = 0; i < files.size() && i < kMaxEntriesTried; ++i) {
        reader.fileToStream(files[i].name, &out, "");
        reader.fileToStream(files[i].name, &out, "secret");
    }
    reader.fileToStream("no such entry", &out, "");
    // The combined open refuses a reader that is already open.
    if (open == kCombinedOpen && reader.open(path))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::FuzzInputFile file("download.bin");
    if (!file.write(data, size))
        return 0;
    {
        const zk::util::GzipInfo info(file.path());
        (void)info.originalFileName();
    }
    extractAll(kCombinedOpen, file.path());
    extractAll(&zk::engine::ArchiveReader::openZip, file.path());
    extractAll(&zk::engine::ArchiveReader::openGzip, file.path());
    return 0;
}
