#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace zk::util {

// The header of a gzip stream (RFC 1952), read at construction.
class GzipInfo {
public:
    // Writes "Error reading file <path>" to the log when the file
    // cannot be opened.
    explicit GzipInfo(const std::string& path);
    explicit GzipInfo(std::istream& in);

    // True once the two magic bytes matched; the method is not checked.
    bool ok() const { return ok_; }
    unsigned char compressionMethod() const { return method_; }
    unsigned char flags() const { return flags_; }
    std::string originalFileName() const { return originalFileName_; }
    std::uint32_t modificationTime() const { return modificationTime_; }

    // Stored names and comments longer than this are cut (the rest is skipped).
    static constexpr std::size_t kMaxTextLength = 1024;

private:
    void read(std::istream& in);

    bool ok_ = false;
    unsigned char method_ = 0;
    unsigned char flags_ = 0;
    std::string originalFileName_;
    std::uint32_t modificationTime_ = 0;
};

} // namespace zk::util
