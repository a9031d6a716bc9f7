#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::engine {

// The traditional PKWARE zip encryption ("ZipCrypto"). Debian's minizip is
// built without it, so encrypted entries are read raw and pass through here.
class PkwareCipher {
public:
    // Length of the random header that precedes every encrypted entry.
    static constexpr std::size_t kHeaderSize = 12;

    explicit PkwareCipher(const std::string& password);

    // Decrypts the entry header in place and tells whether its last byte
    // matches the expected check byte (a wrong password fails here 255 times
    // out of 256; the entry's CRC catches the rest).
    bool decryptHeader(unsigned char* header, unsigned char checkByte);

    void decrypt(unsigned char* data, std::size_t size);
    void encrypt(unsigned char* data, std::size_t size);

private:
    unsigned char keyStreamByte() const;
    void updateKeys(unsigned char plain);

    std::uint32_t keys_[3];
};

} // namespace zk::engine
