/*
 * Makes folders, writes whole files, computes a digest of a folder's contents and builds
 * uncompressed zip archives in memory. The file functions report failure by throwing
 * std::runtime_error, while the byte helpers only append to the string they are given. Zip
 * timestamps are fixed, so equal input gives equal archive bytes and hence an equal digest.
 */
#include "tools/testserver/DemoFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <zlib.h>

namespace quelora::testserver::demo {

// Makes the folder and any missing parents.
void makeFolder(const std::string& path)
{
    // The search starts at 1 so that a leading slash does not yield an empty name. For "/tmp/a/b"
    // it makes "/tmp", "/tmp/a" and, when no slash is left, the whole path; folders that exist are
    // passed over.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make " + part);
        if (slash == std::string::npos)
            return;
    }
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in its error state, so this check covers it as well.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

namespace {

// FNV-1a, 64 bits: enough to tell versions of the demo's files apart.
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;

void mix(uint64_t& hash, const std::string& bytes)
{
    for (const char c : bytes) {
        // Without the cast a negative char would be sign-extended and flip the upper 56 bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    // The length too, so that no two splits of the same bytes agree.
    const std::string length = std::to_string(bytes.size()) + '\n';
    // "ab" then "c" feeds "ab2\nc1\n", while "a" then "bc" feeds "a1\nbc2\n".
    for (const char c : length) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
}

} // namespace

// Hashes each regular file's relative name and contents, so the same tree elsewhere gives the same
// digest. Empty subfolders leave no trace, and an empty folder gives the hash's start value.
std::string folderDigest(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.push_back(fs::relative(entry.path(), folder).generic_string());
    // Directory iteration has no fixed order, and the hash depends on order.
    std::sort(names.begin(), names.end());
    uint64_t hash = kFnvOffset;
    for (const std::string& name : names) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read " + folder + "/" + name);
        mix(hash, name);
        mix(hash, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    // Sixteen hex digits, zero-padded, and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Low byte first, as zip requires: put32() turns 0x04034b50 into 50 4b 03 04, the "PK" signature.
// Higher bits of v are cut off.
void put16(std::string& out, uint32_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
// High byte first: 0x01020304 becomes 01 02 03 04.
void put32be(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

// A zip archive of stored (uncompressed) entries.
std::string zipStored(const ZipEntries& entries)
{
    std::string out;
    // The central directory grows beside the entries and is appended after the last one, since it
    // repeats each header and adds its offset.
    std::string central;
    for (const auto& [name, data] : entries) {
        const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        // Taken before the header is written, as the directory must point at the header's first
        // byte. A 6-byte name with 100 bytes of data takes 30 + 6 + 100, so the next entry starts
        // at 136.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 10); // version needed
        put16(out, 0);  // flags
        put16(out, 0);  // stored
        put16(out, 0);
        put16(out, 0x21); // 1980-01-01
        put32(out, crc);
        // Compressed and uncompressed size are equal because the data is stored as it is.
        put32(out, static_cast<uint32_t>(data.size()));
        put32(out, static_cast<uint32_t>(data.size()));
        put16(out, static_cast<uint32_t>(name.size()));
        put16(out, 0);
        out += name;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<uint32_t>(data.size()));
        put32(central, static_cast<uint32_t>(data.size()));
        put16(central, static_cast<uint32_t>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    // The end record, by which readers find the directory. Its counts have 16 bits and its sizes
    // and offsets 32, so an archive must stay below 65536 entries and 4 GiB.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

} // namespace quelora::testserver::demo
