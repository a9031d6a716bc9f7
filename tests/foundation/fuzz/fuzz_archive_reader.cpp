// Archive bytes from a world server: open, list and extract every entry.
#include "foundation/ArchiveReader.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>

namespace {

// Swallows the extracted bytes.
class DiscardBuffer : public std::streambuf {
protected:
    // Returning end-of-file would tell the stream that the write failed, so a different value is
    // returned even for that character.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Reads straight from the caller's bytes without copying, so they must outlive the buffer. With no
// refill defined, reading ends after the last byte.
class ByteBuffer : public std::streambuf {
public:
    ByteBuffer(const uint8_t* data, size_t size)
    {
        // setg takes non-const pointers; the bytes are only read.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
};

constexpr std::uint64_t kFuzzEntryLimit = 8 * 1024 * 1024;
constexpr std::size_t kMaxEntriesTried = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint8_t empty = 0;
    // Replaces a null pointer with a valid address while size stays as it was.
    const uint8_t* bytes = data ? data : &empty;

    {
        ByteBuffer buffer(bytes, size);
        std::istream in(&buffer);
        zk::util::GzipInfo info(in);
        (void)info.originalFileName();
    }

    zk::engine::ArchiveReader reader;
    reader.setMaxEntrySize(kFuzzEntryLimit);
    // Input that is no archive ends here, after the gzip header check above has already seen it.
    if (!reader.open(bytes, static_cast<unsigned long>(size)))
        return 0;
    DiscardBuffer discard;
    std::ostream out(&discard);
    const auto files = reader.files();
    for (std::size_t i = 0; i < files.size() && i < kMaxEntriesTried; ++i) {
        reader.fileToStream(files[i].name, &out, "");
        reader.fileToStream(files[i].name, &out, "secret");
    }
    // Looks up a name the archive is not expected to hold, to run the path for missing entries.
    reader.fileToStream("no such entry", &out, "");
    return 0;
}
