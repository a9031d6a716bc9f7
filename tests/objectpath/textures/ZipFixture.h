#pragma once
// Zip archives of one entry built in memory, stored or deflated, optionally
// encrypted with the traditional PKWARE cipher, and with any declared size:
// for tests and fuzz targets of the mask chain. Needs only zlib and the
// foundation cipher.

#include "foundation/PkwareCipher.h"

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace texfix {

struct ZipEntry {
    std::string name = "mask.bmp";
    std::vector<std::uint8_t> packed; // the entry's data as stored (after deflate and encryption)
    std::uint32_t crc = 0;            // of the content
    std::uint32_t declaredSize = 0;   // what the headers say it inflates to
    bool deflated = false;
    bool encrypted = false;
};

inline void zipPut16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

inline void zipPut32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    zipPut16(b, v & 0xffff);
    zipPut16(b, v >> 16);
}

// Raw deflate of content (as zip stores it).
inline std::vector<std::uint8_t> rawDeflate(const std::vector<std::uint8_t>& content, int level = 9)
{
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&stream, uLong(content.size())) + 16);
    stream.next_in = const_cast<Bytef*>(content.data());
    stream.avail_in = uInt(content.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// An entry holding content, deflated or stored, encrypted when a password
// is given.
inline ZipEntry makeZipEntry(const std::vector<std::uint8_t>& content, bool deflated, const std::string& password = {})
{
    ZipEntry entry;
    entry.crc = std::uint32_t(crc32(crc32(0, Z_NULL, 0), content.data(), uInt(content.size())));
    entry.declaredSize = std::uint32_t(content.size());
    entry.deflated = deflated;
    std::vector<std::uint8_t> data = deflated ? rawDeflate(content) : content;
    if (!password.empty()) {
        entry.encrypted = true;
        zk::engine::PkwareCipher cipher(password);
        std::vector<std::uint8_t> header(zk::engine::PkwareCipher::kHeaderSize, 0x5a);
        header.back() = std::uint8_t(entry.crc >> 24); // the check byte
        cipher.encrypt(header.data(), header.size());
        cipher.encrypt(data.data(), data.size());
        data.insert(data.begin(), header.begin(), header.end());
    }
    entry.packed = std::move(data);
    return entry;
}

// A whole archive: local header, data, central directory, end record.
inline std::vector<std::uint8_t> zipArchive(const ZipEntry& entry)
{
    auto header = [&](std::vector<std::uint8_t>& b, bool central) {
        zipPut32(b, central ? 0x02014b50 : 0x04034b50);
        if (central)
            zipPut16(b, 20);
        zipPut16(b, 20);
        zipPut16(b, entry.encrypted ? 1 : 0);
        zipPut16(b, entry.deflated ? 8 : 0);
        zipPut32(b, 0);
        zipPut32(b, entry.crc);
        zipPut32(b, std::uint32_t(entry.packed.size()));
        zipPut32(b, entry.declaredSize);
        zipPut16(b, std::uint32_t(entry.name.size()));
        zipPut16(b, 0);
        if (central) {
            zipPut16(b, 0);
            zipPut16(b, 0);
            zipPut16(b, 0);
            zipPut32(b, 0);
            zipPut32(b, 0); // local header offset
        }
        b.insert(b.end(), entry.name.begin(), entry.name.end());
    };
    std::vector<std::uint8_t> zip;
    header(zip, false);
    zip.insert(zip.end(), entry.packed.begin(), entry.packed.end());
    const std::uint32_t directory = std::uint32_t(zip.size());
    header(zip, true);
    const std::uint32_t directorySize = std::uint32_t(zip.size()) - directory;
    zipPut32(zip, 0x06054b50);
    zipPut16(zip, 0);
    zipPut16(zip, 0);
    zipPut16(zip, 1);
    zipPut16(zip, 1);
    zipPut32(zip, directorySize);
    zipPut32(zip, directory);
    zipPut16(zip, 0);
    return zip;
}

} // namespace texfix
