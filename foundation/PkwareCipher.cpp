/*
 * Encrypts and decrypts bytes in place with a key stream drawn from three 32-bit keys. The
 * password sets the keys, and every byte processed then changes them, so one object serves one
 * entry, from its header to its end, in order.
 */
#include "foundation/PkwareCipher.h"

#include <zlib.h>

namespace zk::engine {

namespace {

constexpr std::uint32_t kInitialKeys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
constexpr std::uint32_t kKeyMultiplier = 134775813u;

// One byte of the standard CRC-32 update, with zlib's table.
inline std::uint32_t crcByte(std::uint32_t crc, unsigned char b)
{
    // Bare table step, without the inversions zlib's crc32() does before and after.
    static const z_crc_t* const table = get_crc_table();
    return table[(crc ^ b) & 0xffu] ^ (crc >> 8);
}

} // namespace

PkwareCipher::PkwareCipher(const std::string& password) : keys_{kInitialKeys[0], kInitialKeys[1], kInitialKeys[2]}
{
    for (char c : password)
        updateKeys(static_cast<unsigned char>(c));
}

unsigned char PkwareCipher::keyStreamByte() const
{
    const std::uint32_t temp = (keys_[2] & 0xffffu) | 2u;
    return static_cast<unsigned char>(((temp * (temp ^ 1u)) >> 8) & 0xffu);
}

void PkwareCipher::updateKeys(unsigned char plain)
{
    // The order matters: each key is computed from the one just updated.
    keys_[0] = crcByte(keys_[0], plain);
    keys_[1] = (keys_[1] + (keys_[0] & 0xffu)) * kKeyMultiplier + 1u;
    keys_[2] = crcByte(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
}

bool PkwareCipher::decryptHeader(unsigned char* header, unsigned char checkByte)
{
    // This moves the keys on by the header's bytes; the entry's data must follow on the same
    // object.
    decrypt(header, kHeaderSize);
    return header[kHeaderSize - 1] == checkByte;
}

void PkwareCipher::decrypt(unsigned char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char plain = data[i] ^ keyStreamByte();
        updateKeys(plain);
        data[i] = plain;
    }
}

void PkwareCipher::encrypt(unsigned char* data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        // The keys advance on the plain byte in both directions, so it is saved before being
        // overwritten.
        const unsigned char plain = data[i];
        data[i] = plain ^ keyStreamByte();
        updateKeys(plain);
    }
}

} // namespace zk::engine
