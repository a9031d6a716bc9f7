/*
 * Opens zip and gzip data from disk or memory and copies the inflated bytes of a chosen entry to
 * an output stream. A successful open fills the entry list and sets mode_, which later picks one
 * of three read paths; close() resets both, so the reader can be opened again. Zip data is reached
 * through minizip, fed by a table of either stdio or memory callbacks, but entries are read raw,
 * so decryption, inflating and CRC checks happen here. Zip entries and in-memory gzip members
 * share the same inflate loop, while gzip files on disk are left to zlib's gz functions. All three
 * paths write through CheckedOutput, which enforces a size cap and may hold the bytes back until
 * finish().
 */
#include "foundation/ArchiveReader.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <memory>
#include <new>
#include <sstream>
#include <streambuf>

#include <unzip.h>

#include "foundation/Log.h"
#include "foundation/PkwareCipher.h"

namespace zk::engine {

namespace {

// Blocks read from the archive and written to the output.
constexpr std::size_t kBlockSize = 64 * 1024;
// Longest entry name kept (longer names are cut).
constexpr std::size_t kMaxNameLength = 1024;
// Refuse directories with more entries than any model archive needs.
constexpr std::size_t kMaxEntries = 100000;
constexpr unsigned long kFlagEncrypted = 0x1;
constexpr unsigned long kFlagDataDescriptor = 0x8;
constexpr int kMethodStored = 0;
constexpr int kMethodDeflated = Z_DEFLATED;
// Negative window bits make zlib expect bare deflate data without a zlib or gzip wrapper. Zip
// entries are stored that way, and so is a gzip member once its header has been skipped.
constexpr int kRawDeflateWindowBits = -MAX_WBITS;
// A gzip member ends with its CRC-32 and then its length modulo 2^32, four little-endian bytes
// each.
constexpr std::size_t kGzipTrailerSize = 8;
constexpr unsigned char kGzipMagic[2] = {0x1f, 0x8b};

void reportError(const std::string& name, const char* what)
{
    LOG_WARNING("Archive entry \"%s\": %s", name.c_str(), what);
}

std::uint32_t readLe32(const unsigned char* p)
{
    // Each byte is widened before the shift, so a high byte of 0x80 or more cannot run into the
    // sign bit of an int. The bytes 78 56 34 12 give 0x12345678.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Deflate cannot expand data by more than about 1032:1, so a declared size
// beyond that is a lie and is not worth reserving memory for.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

std::uint64_t plausibleSize(std::uint64_t declared, std::uint64_t compressed, std::uint64_t limit)
{
    // The result only decides how much to reserve, never how much may be written. With 100
    // compressed bytes the ratio bound is 100 * 1032 + 65536 = 168736, so a declared 200 MB
    // reserves 168736 bytes, while a declared 5000 stays 5000.
    return std::min({declared, limit, compressed * kMaxDeflateRatio + kBlockSize});
}

// Writes to the output while counting against a cap and keeping the CRC.
// When the output is an empty string stream and the size is known, the
// bytes are collected in one reserved string and moved in at the end,
// instead of letting the stream grow by doubling (a large entry then costs
// one allocation and no copies).
class CheckedOutput {
public:
    CheckedOutput(std::ostream* out, std::uint64_t limit, std::uint64_t expectedSize) : out_(out), limit_(limit)
    {
        auto* buffer = dynamic_cast<std::stringbuf*>(out->rdbuf());
        if (expectedSize > 0 && buffer != nullptr && out->good() && buffer->view().empty()) {
            try {
                collected_.reserve(static_cast<std::size_t>(expectedSize));
                // Set only after the reservation succeeded. If reserve throws, the pointer stays
                // null and write() sends its blocks to the stream.
                stringBuffer_ = buffer;
            } catch (const std::bad_alloc&) {
                // Write straight to the stream instead.
            }
        }
    }

    // False when the cap is passed or the stream fails.
    bool write(const unsigned char* data, std::size_t size)
    {
        // total_ never exceeds limit_, so this subtraction cannot wrap, whereas total_ + size
        // could. A block that does not fit is refused whole: with a limit of 100 and 90 written,
        // 20 more bytes fail and total_ stays 90.
        if (size > limit_ - total_) {
            overLimit_ = true;
            return false;
        }
        total_ += size;
        crc_ = crc32_z(crc_, data, size);
        if (stringBuffer_ != nullptr) {
            try {
                collected_.append(reinterpret_cast<const char*>(data), size);
            } catch (const std::bad_alloc&) {
                // overLimit_ stays false here, which lets callers tell a failed write from a
                // passed cap.
                return false;
            }
            return true;
        }
        out_->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return static_cast<bool>(*out_);
    }

    // Hands collected bytes to the stream; call once everything checked out.
    bool finish()
    {
        // Without collecting, the bytes are already in the stream and only its state is left to
        // report. With collecting, the destination has received nothing before this call, so an
        // entry that fails a check leaves it untouched.
        if (stringBuffer_ == nullptr)
            return static_cast<bool>(*out_);
        // Moving the string in hands over its buffer, but leaves the write position at the start
        // for an ordinary string stream, hence the seek below.
        stringBuffer_->str(std::move(collected_));
        // Later writes append, as they would after ordinary writes.
        return stringBuffer_->pubseekoff(0, std::ios_base::end, std::ios_base::out) != std::streampos(-1);
    }

    // Starts a new part (the next member of a multi-member gzip block): the
    // CRC and partTotal() count from here, total() goes on.
    void startPart()
    {
        crc_ = crc32(0, Z_NULL, 0);
        // After a first member of 300 bytes, partStart_ is 300; 200 bytes into the next one
        // total() gives 500 and partTotal() gives 200.
        partStart_ = total_;
    }

    std::uint64_t total() const { return total_; }
    std::uint64_t partTotal() const { return total_ - partStart_; }
    // CRC of the current part (of everything when startPart was not called).
    std::uint32_t crc() const { return static_cast<std::uint32_t>(crc_); }
    bool overLimit() const { return overLimit_; }

private:
    std::ostream* out_;
    std::uint64_t limit_;
    // Non-null means bytes are being collected. It points into the caller's stream and is not
    // owned.
    std::stringbuf* stringBuffer_ = nullptr;
    std::string collected_;
    std::uint64_t total_ = 0;
    std::uint64_t partStart_ = 0;
    uLong crc_ = crc32(0, Z_NULL, 0);
    bool overLimit_ = false;
};

// Raw-deflate inflater that releases its zlib state.
class RawInflater {
public:
    RawInflater() { ok_ = inflateInit2(&stream_, kRawDeflateWindowBits) == Z_OK; }
    ~RawInflater()
    {
        // inflateEnd may only run on a state that inflateInit2 set up.
        if (ok_)
            inflateEnd(&stream_);
    }
    // zlib's internal state belongs to one z_stream; a copy would share it and release it a second
    // time.
    RawInflater(const RawInflater&) = delete;
    RawInflater& operator=(const RawInflater&) = delete;

    bool ok() const { return ok_; }
    z_stream& stream() { return stream_; }

private:
    // Zeroed before the constructor body runs, because inflateInit2 reads the allocator fields
    // (null selects zlib's defaults) and next_in.
    z_stream stream_{};
    bool ok_ = false;
};

// NeedInput means all input was used and the deflate stream has not ended yet. StreamEnd may leave
// unread input behind in avail_in. Failed covers bad data as well as a refused write.
enum class InflateResult { NeedInput, StreamEnd, Failed };

// Inflates all of the stream's pending input into out.
InflateResult inflatePending(z_stream& stream, CheckedOutput& out, unsigned char* buffer)
{
    // The caller sets next_in and avail_in, and buffer must hold kBlockSize bytes. Each round
    // empties at most one block into out, so one piece of input can take many rounds.
    for (;;) {
        stream.next_out = buffer;
        stream.avail_out = static_cast<uInt>(kBlockSize);
        const int ret = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = kBlockSize - stream.avail_out;
        // Output is written before ret is examined, since the call that returns Z_STREAM_END can
        // also deliver the last bytes.
        if (produced > 0 && !out.write(buffer, produced))
            return InflateResult::Failed;
        if (ret == Z_STREAM_END)
            return InflateResult::StreamEnd;
        // A completely filled buffer may mean zlib still holds output, so the loop goes round
        // again even with no input left. If nothing was pending, that extra call returns
        // Z_BUF_ERROR, which is harmless when the input is used up and means NeedInput.
        // Z_BUF_ERROR with input left over means no progress is possible.
        if (ret == Z_BUF_ERROR || (ret == Z_OK && stream.avail_in == 0 && stream.avail_out != 0))
            return stream.avail_in == 0 ? InflateResult::NeedInput : InflateResult::Failed;
        if (ret != Z_OK)
            return InflateResult::Failed;
    }
}

// ---- minizip file-function tables ----------------------------------------

voidpf ZCALLBACK stdioOpen(voidpf, const char* path, int mode)
{
    // The mask keeps just the read and write bits, so a request that includes writing is refused.
    if (path == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    return std::fopen(path, "rb");
}

voidpf ZCALLBACK stdioOpen64(voidpf opaque, const void* path, int mode)
{
    return stdioOpen(opaque, static_cast<const char*>(path), mode);
}

uLong ZCALLBACK stdioRead(voidpf, voidpf stream, void* buf, uLong size)
{
    // An element size of 1 makes fread return a byte count, which is what minizip expects, also
    // for a short read.
    return std::fread(buf, 1, size, static_cast<FILE*>(stream));
}

uLong ZCALLBACK stdioWrite(voidpf, voidpf, const void*, uLong)
{
    return 0; // read-only
}

// Translates minizip's seek origins to the C library's. An unknown origin gives -1, which the seek
// callbacks turn into a failure.
int stdioOrigin(int origin)
{
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        return SEEK_SET;
    case ZLIB_FILEFUNC_SEEK_CUR:
        return SEEK_CUR;
    case ZLIB_FILEFUNC_SEEK_END:
        return SEEK_END;
    default:
        return -1;
    }
}

long ZCALLBACK stdioTell(voidpf, voidpf stream)
{
    return std::ftell(static_cast<FILE*>(stream));
}

long ZCALLBACK stdioSeek(voidpf, voidpf stream, uLong offset, int origin)
{
    const int whence = stdioOrigin(origin);
    if (whence < 0)
        return -1;
    return std::fseek(static_cast<FILE*>(stream), static_cast<long>(offset), whence) == 0 ? 0 : -1;
}

ZPOS64_T ZCALLBACK stdioTell64(voidpf, voidpf stream)
{
    const off_t position = ftello(static_cast<FILE*>(stream));
    // minizip recognises a failed 64-bit tell by the value -1 cast to its unsigned position type.
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long ZCALLBACK stdioSeek64(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    const int whence = stdioOrigin(origin);
    if (whence < 0)
        return -1;
    return fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int ZCALLBACK stdioClose(voidpf, voidpf stream)
{
    return std::fclose(static_cast<FILE*>(stream));
}

int ZCALLBACK stdioError(voidpf, voidpf stream)
{
    return std::ferror(static_cast<FILE*>(stream));
}

using MemoryBlock = ArchiveReader::MemoryBlock;

// The path is ignored: the block arrives through opaque and doubles as the stream handle.
// Rewinding it makes each open start at the first byte.
voidpf ZCALLBACK memoryOpen(voidpf opaque, const void*, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    auto* block = static_cast<MemoryBlock*>(opaque);
    block->position = 0;
    return block;
}

uLong ZCALLBACK memoryRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* block = static_cast<MemoryBlock*>(stream);
    // Reads are clamped and seeks past the end are refused, so position stays at or below size and
    // this cannot wrap. With size 100 and position 90, a request for 50 bytes copies 10 and leaves
    // position at 100.
    const std::uint64_t available = block->size - block->position;
    const std::uint64_t count = std::min<std::uint64_t>(size, available);
    if (count > 0)
        std::copy_n(block->data + block->position, count, static_cast<unsigned char*>(buf));
    block->position += count;
    return static_cast<uLong>(count);
}

ZPOS64_T ZCALLBACK memoryTell(voidpf, voidpf stream)
{
    return static_cast<MemoryBlock*>(stream)->position;
}

long ZCALLBACK memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* block = static_cast<MemoryBlock*>(stream);
    std::uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = block->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = block->size;
        break;
    default:
        return -1;
    }
    // Offsets are unsigned: anything past the end (or wrapping) fails.
    if (offset > block->size - base)
        return -1;
    // Position may equal size, which is the end of the block. From SEEK_END only offset 0 gets
    // here, since base is already size. A refused seek leaves the position as it was.
    block->position = base + offset;
    return 0;
}

int ZCALLBACK memoryClose(voidpf, voidpf)
{
    // Nothing to release: the block and its bytes belong to whoever filled the table.
    return 0;
}

int ZCALLBACK memoryError(voidpf, voidpf)
{
    return 0; // a short read is the end of the block, never an error
}

// Read-only stream over a memory block that reports how far it has read.
class MemoryStreamBuffer : public std::streambuf {
public:
    MemoryStreamBuffer(const unsigned char* data, std::size_t size)
    {
        // setg wants non-const pointers, but this class never writes through them. The whole block
        // becomes the get area, so reading past it yields end of file without an underflow
        // override.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
    std::uint64_t position() const { return static_cast<std::uint64_t>(gptr() - eback()); }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        // Only the query behind tellg is supported, a zero offset from the current position; real
        // seeks fail.
        if (off != 0 || dir != std::ios_base::cur || !(which & std::ios_base::in))
            return pos_type(off_type(-1));
        return pos_type(static_cast<off_type>(position()));
    }
};

} // namespace

// ---- ArchiveReader ---------------------------------------------------------

ArchiveReader::ArchiveReader() = default;

ArchiveReader::~ArchiveReader()
{
    close();
}

void ArchiveReader::fillInMemoryZipFileFunc(zlib_filefunc64_def_s* table, MemoryBlock* block)
{
    table->zopen64_file = memoryOpen;
    table->zread_file = memoryRead;
    table->zwrite_file = stdioWrite;
    table->ztell64_file = memoryTell;
    table->zseek64_file = memorySeek;
    table->zclose_file = memoryClose;
    table->zerror_file = memoryError;
    // minizip passes this pointer to memoryOpen, so the block must outlive the open zip handle.
    table->opaque = block;
}

void fillZipPathFileFunc(zlib_filefunc_def_s* table)
{
    table->zopen_file = stdioOpen;
    table->zread_file = stdioRead;
    table->zwrite_file = stdioWrite;
    table->ztell_file = stdioTell;
    table->zseek_file = stdioSeek;
    table->zclose_file = stdioClose;
    table->zerror_file = stdioError;
    table->opaque = nullptr;
}

void fillZipPathFileFunc(zlib_filefunc64_def_s* table)
{
    table->zopen64_file = stdioOpen64;
    table->zread_file = stdioRead;
    table->zwrite_file = stdioWrite;
    table->ztell64_file = stdioTell64;
    table->zseek64_file = stdioSeek64;
    table->zclose_file = stdioClose;
    table->zerror_file = stdioError;
    table->opaque = nullptr;
}

bool ArchiveReader::open(const std::string& path)
{
    // Checked here because openZip and openGzip begin with close() and would drop the archive that
    // is open.
    if (mode_ != Closed)
        return false;
    return openZip(path) || openGzip(path);
}

bool ArchiveReader::open(const void* data, unsigned long size)
{
    if (mode_ != Closed)
        return false;
    return openZip(data, size) || openGzip(data, size);
}

bool ArchiveReader::openZip(const std::string& path)
{
    close(); // an archive still open would otherwise leak its handle
    zlib_filefunc64_def table;
    fillZipPathFileFunc(&table);
    return openZipWith(path.c_str(), &table);
}

bool ArchiveReader::openZip(const void* data, unsigned long size)
{
    close();
    if (data == nullptr)
        return false;
    // Kept in a member because minizip holds its address as the stream while the zip is open. The
    // table can be a local, since minizip copies it.
    memory_ = MemoryBlock{static_cast<const unsigned char*>(data), size, 0};
    zlib_filefunc64_def table;
    fillInMemoryZipFileFunc(&table, &memory_);
    return openZipWith("memory", &table);
}

bool ArchiveReader::openZipWith(const void* path, zlib_filefunc64_def_s* table)
{
    // Everything below works on locals, and the members are assigned only at the end, so a refused
    // archive leaves the reader closed.
    unzFile zip = unzOpen2_64(path, table);
    if (zip == nullptr)
        return false;

    // Both vectors grow together, after both queries for an entry succeeded; a skipped entry is
    // missing from both, which keeps their indexes aligned.
    std::vector<File> files;
    std::vector<EntryPosition> positions;
    char name[kMaxNameLength + 1];
    for (int err = unzGoToFirstFile(zip); err == UNZ_OK; err = unzGoToNextFile(zip)) {
        if (files.size() >= kMaxEntries) {
            LOG_WARNING("Zip archive has too many entries");
            unzClose(zip);
            return false;
        }
        unz_file_info64 info;
        unz64_file_pos position;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK ||
            unzGetFilePos64(zip, &position) != UNZ_OK)
            continue;
        // minizip adds no terminator when the name fills the buffer, so a longer name is ended
        // here after 1024 characters.
        name[kMaxNameLength] = '\0';
        files.push_back(File{name, (info.flag & kFlagEncrypted) != 0});
        positions.push_back(EntryPosition{position.pos_in_zip_directory, position.num_of_file});
    }

    zip_ = zip;
    files_ = std::move(files);
    entryPositions_ = std::move(positions);
    mode_ = Zip;
    return true;
}

bool ArchiveReader::openGzip(const std::string& path)
{
    close();
    // The header is checked first because gzopen also accepts files that are not gzip and would
    // pass their bytes through unchanged.
    zk::util::GzipInfo info(path);
    if (!info.ok())
        return false;
    gzFile gz = gzopen(path.c_str(), "rb");
    if (gz == nullptr)
        return false;
    // The buffer size can only be set before the first read from the handle.
    gzbuffer(gz, static_cast<unsigned>(kBlockSize));
    files_.push_back(File{info.originalFileName(), false});
    gzip_ = gz;
    mode_ = GzipFile;
    return true;
}

bool ArchiveReader::openGzip(const void* data, unsigned long size)
{
    close();
    if (data == nullptr)
        return false;
    MemoryStreamBuffer buffer(static_cast<const unsigned char*>(data), size);
    std::istream in(&buffer);
    zk::util::GzipInfo info(in);
    if (!info.ok())
        return false;
    files_.push_back(File{info.originalFileName(), false});
    // The stream buffer has counted the bytes GzipInfo consumed, so position marks where the
    // deflate data begins.
    memory_ = MemoryBlock{static_cast<const unsigned char*>(data), size, buffer.position()};
    mode_ = GzipMemory;
    return true;
}

void ArchiveReader::close()
{
    files_.clear();
    entryPositions_.clear();
    // zip_ can be null while mode_ is still Zip, after a read error has already closed the handle.
    if (mode_ == Zip && zip_ != nullptr)
        unzClose(zip_);
    if (mode_ == GzipFile && gzip_ != nullptr)
        gzclose(gzip_);
    zip_ = nullptr;
    gzip_ = nullptr;
    memory_ = MemoryBlock{};
    mode_ = Closed;
}

bool ArchiveReader::fileToStream(const std::string& name, std::ostream* out, const std::string& password)
{
    if (out == nullptr)
        return false;
    switch (mode_) {
    case Zip:
        return zipEntryToStream(name, out, password);
    case GzipFile:
        return gzipFileToStream(name, out);
    case GzipMemory:
        return gzipMemoryToStream(out);
    case Closed:
        break;
    }
    return false;
}

bool ArchiveReader::zipEntryToStream(const std::string& name, std::ostream* out, const std::string& password)
{
    if (zip_ == nullptr)
        return false; // closed after an earlier read error

    // With duplicate names the first entry in directory order wins. A name that was cut on opening
    // is found only in its cut form.
    const auto found = std::find_if(files_.begin(), files_.end(), [&](const File& f) { return f.name == name; });
    if (found == files_.end())
        return false;
    const EntryPosition& where = entryPositions_[static_cast<std::size_t>(found - files_.begin())];
    unz64_file_pos position{where.directoryOffset, where.index};
    if (unzGoToFilePos64(zip_, &position) != UNZ_OK)
        return false;

    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    const bool encrypted = (info.flag & kFlagEncrypted) != 0;
    if (encrypted && password.empty()) {
        reportError(name, "encrypted, no password given");
        return false;
    }
    if (info.compression_method != kMethodStored && info.compression_method != kMethodDeflated) {
        reportError(name, "unsupported compression method");
        return false;
    }
    if (info.uncompressed_size > maxEntrySize_) {
        reportError(name, "larger than the size limit");
        return false;
    }

    // Read raw so that our own layer can remove the encryption; the CRC is
    // then ours to check.
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(zip_, &method, &level, 1) != UNZ_OK)
        return false;

    // A failed read gives up the whole zip handle, whereas fail below closes just the current
    // entry and leaves the others readable.
    auto readError = [&] {
        reportError(name, "read error");
        unzCloseCurrentFile(zip_);
        unzClose(zip_);
        zip_ = nullptr; // every later call fails until close()
        return false;
    };
    auto fail = [&](const char* what) {
        reportError(name, what);
        unzCloseCurrentFile(zip_);
        return false;
    };

    std::unique_ptr<PkwareCipher> cipher;
    if (encrypted) {
        unsigned char header[PkwareCipher::kHeaderSize];
        const int headerBytes = unzReadCurrentFile(zip_, header, sizeof header);
        if (headerBytes < 0)
            return readError();
        // An entry too short to hold the header is corrupt, not a read
        // error: the other entries stay readable.
        if (headerBytes != static_cast<int>(sizeof header))
            return fail("truncated encryption header");
        cipher = std::make_unique<PkwareCipher>(password);
        // Writers that stream (flag bit 3) check against the time instead of
        // the CRC; accept either there, the CRC decides in the end.
        const auto crcCheck = static_cast<unsigned char>(info.crc >> 24);
        // The low 16 bits of dosDate hold the time, and this takes their upper byte: 0x5A217C40
        // gives 0x7C.
        const auto timeCheck = static_cast<unsigned char>((info.dosDate >> 8) & 0xff);
        // Must come before any data is decrypted, because the cipher's keys carry on from the
        // header into the entry's bytes.
        cipher->decryptHeader(header, crcCheck);
        const unsigned char check = header[PkwareCipher::kHeaderSize - 1];
        // One byte matches by chance for about one wrong password in 256; the CRC comparison at
        // the end catches those.
        const bool matches = check == crcCheck || ((info.flag & kFlagDataDescriptor) && check == timeCheck);
        if (!matches)
            return fail("wrong password");
    }

    // The cap is the declared size, already checked against maxEntrySize_, so a single byte more
    // than declared makes write() fail.
    CheckedOutput output(out, info.uncompressed_size,
                         plausibleSize(info.uncompressed_size, info.compressed_size, maxEntrySize_));
    std::vector<unsigned char> input(kBlockSize);
    std::vector<unsigned char> inflated;
    RawInflater inflater;
    if (method == kMethodDeflated) {
        if (!inflater.ok())
            return fail("cannot start inflating");
        inflated.resize(kBlockSize);
    }

    bool streamEnded = false;
    for (;;) {
        const int count = unzReadCurrentFile(zip_, input.data(), static_cast<unsigned>(input.size()));
        if (count < 0)
            return readError();
        if (count == 0)
            break;
        // Blocks must be decrypted in order and without gaps, since each byte changes the keys for
        // the next, and before inflating, since encryption was applied to the compressed data.
        if (cipher)
            cipher->decrypt(input.data(), static_cast<std::size_t>(count));
        if (method == kMethodStored) {
            if (!output.write(input.data(), static_cast<std::size_t>(count)))
                return fail(output.overLimit() ? "longer than its declared size" : "cannot write output");
            continue;
        }
        if (streamEnded)
            continue; // bytes after the end of the deflate stream are ignored
        z_stream& stream = inflater.stream();
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(count);
        const InflateResult result = inflatePending(stream, output, inflated.data());
        if (result == InflateResult::Failed)
            return fail(output.overLimit() ? "longer than its declared size" : "corrupt compressed data");
        streamEnded = result == InflateResult::StreamEnd;
    }

    if (method == kMethodDeflated && !streamEnded)
        return fail("truncated compressed data");
    // A longer output was already refused by write(), so a difference here can only mean missing
    // bytes.
    if (output.total() != info.uncompressed_size)
        return fail("shorter than its declared size");
    if (output.crc() != static_cast<std::uint32_t>(info.crc))
        return fail("CRC mismatch");
    // Comes after the length and CRC checks, so collected bytes reach the caller only when they
    // passed.
    if (!output.finish())
        return fail("cannot write output");
    unzCloseCurrentFile(zip_);
    return true;
}

bool ArchiveReader::gzipFileToStream(const std::string& name, std::ostream* out)
{
    if (files_.size() != 1 || files_.front().name != name || gzip_ == nullptr)
        return false;
    // Rewinding lets the same entry be read more than once.
    if (gzrewind(gzip_) != 0)
        return false;

    // An expected size of 0 turns collecting off, so blocks go to the stream as they are read and
    // a late failure can leave part of the data there. zlib verifies the gzip trailers itself on
    // this path.
    CheckedOutput output(out, maxEntrySize_, 0);
    std::vector<unsigned char> buffer(kBlockSize);
    for (;;) {
        const int count = gzread(gzip_, buffer.data(), static_cast<unsigned>(buffer.size()));
        // An error leaves the loop the same way as the end of data; gzerror below tells them
        // apart.
        if (count < 0)
            break;
        if (count == 0)
            break;
        if (!output.write(buffer.data(), static_cast<std::size_t>(count))) {
            reportError(name, output.overLimit() ? "larger than the size limit" : "cannot write output");
            return false;
        }
    }
    // gzread ends quietly on a truncated stream; the error state tells.
    int error = Z_OK;
    const char* message = gzerror(gzip_, &error);
    if (error != Z_OK) {
        reportError(name, message);
        return false;
    }
    return output.finish();
}

bool ArchiveReader::gzipMemoryToStream(std::ostream* out)
{
    const std::string& name = files_.front().name;
    // memory_.position is only read here, not advanced, so repeated calls start from the same
    // place.
    const std::uint64_t headerLength = memory_.position;
    if (headerLength >= memory_.size) {
        reportError(name, "no data after the gzip header");
        return false;
    }

    // A block may hold several members one after the other (as gzip files
    // may); they are read like the file reader reads them: each member's
    // trailer is checked, trailing bytes that start no member are ignored.
    // The last trailer's length is only a size hint, since earlier members
    // add to it; the absolute limit caps the whole output.
    std::uint64_t sizeHint = maxEntrySize_;
    // The last four bytes of the block are the length field of the final trailer.
    if (memory_.size - headerLength >= kGzipTrailerSize)
        sizeHint = std::min<std::uint64_t>(sizeHint, readLe32(memory_.data + memory_.size - 4));

    RawInflater inflater;
    if (!inflater.ok())
        return false;
    CheckedOutput output(out, maxEntrySize_, plausibleSize(sizeHint, memory_.size - headerLength, maxEntrySize_));
    std::vector<unsigned char> buffer(kBlockSize);
    z_stream& stream = inflater.stream();
    const unsigned char* next = memory_.data + headerLength;
    std::uint64_t remaining = memory_.size - headerLength;

    for (;;) {
        InflateResult result = InflateResult::NeedInput;
        while (result == InflateResult::NeedInput && remaining > 0) {
            // avail_in is a 32-bit count while remaining has 64 bits, so input is handed over in
            // pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
            const auto chunk = static_cast<uInt>(std::min<std::uint64_t>(remaining, 1u << 30));
            stream.next_in = const_cast<unsigned char*>(next);
            stream.avail_in = chunk;
            result = inflatePending(stream, output, buffer.data());
            // At the end of a stream zlib leaves the following bytes unread. With a chunk of 1000
            // and avail_in at 8, 992 bytes were consumed and next points at the trailer.
            const std::uint64_t consumed = chunk - stream.avail_in;
            next += consumed;
            remaining -= consumed;
        }
        if (result == InflateResult::Failed) {
            reportError(name, output.overLimit() ? "larger than the size limit" : "corrupt compressed data");
            return false;
        }
        // Input that ran out before the end of the deflate stream still has the result NeedInput
        // and is caught here. The size check also covers the trailer reads that follow.
        if (result != InflateResult::StreamEnd || remaining < kGzipTrailerSize) {
            reportError(name, "truncated gzip data");
            return false;
        }
        // The stored length is modulo 2^32, so a member of 5 GiB carries 1073741824 and the
        // counted length is masked to match.
        if (readLe32(next) != output.crc() ||
            readLe32(next + 4) != static_cast<std::uint32_t>(output.partTotal() & 0xffffffffu)) {
            reportError(name, "CRC or length mismatch");
            return false;
        }
        next += kGzipTrailerSize;
        remaining -= kGzipTrailerSize;

        // The size test comes first, so the two magic bytes are read only when they exist.
        if (remaining < 2 || next[0] != kGzipMagic[0] || next[1] != kGzipMagic[1])
            break; // no further member
        MemoryStreamBuffer headerBuffer(next, static_cast<std::size_t>(remaining));
        std::istream headerStream(&headerBuffer);
        zk::util::GzipInfo member(headerStream);
        const std::uint64_t memberHeader = headerBuffer.position();
        // A header that uses up all remaining bytes has no deflate data after it.
        if (!member.ok() || memberHeader >= remaining) {
            reportError(name, "truncated gzip data");
            return false;
        }
        next += memberHeader;
        remaining -= memberHeader;
        // Resetting reuses the allocated state and keeps the raw-deflate setting; the loop sets
        // next_in and avail_in again.
        if (inflateReset(&stream) != Z_OK)
            return false;
        // Without this the next trailer would be compared with the CRC and length of all members
        // so far. The running total goes on, so the size cap covers the members together.
        output.startPart();
    }
    return output.finish();
}

} // namespace zk::engine
