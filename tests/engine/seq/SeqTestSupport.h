/*
 * Each call appends its bytes to one growing string and returns the writer, so a file is spelled
 * as a chain in the order it is read: header, joints, block count by i32, blocks, then bytes().
 * Nothing is checked or corrected. A count may disagree with what follows and a file may stop
 * anywhere, which is how the malformed cases are made.
 */
#pragma once
// Builds binary SEQ files for the tests and the fuzz seeds: big-endian
// integers and floats, length-prefixed strings, joint records and position
// blocks, each written the way the format lays them out.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace seqtest {

class BinarySeqWriter {
public:
    explicit BinarySeqWriter(unsigned char magicEnd = 0x79) { bytes_ = {'\x7f', '\x7f', '\x7f', char(magicEnd)}; }

    BinarySeqWriter& u16(std::uint16_t v)
    {
        bytes_ += char(v >> 8);
        bytes_ += char(v & 0xff);
        return *this;
    }
    BinarySeqWriter& i32(std::int32_t v)
    {
        // Shifting the unsigned copy makes negative counts such as -1 come out as their two's
        // complement bytes.
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes_ += char((u >> shift) & 0xff);
        return *this;
    }
    BinarySeqWriter& f32(float v)
    {
        std::int32_t bits;
        // Copies the bit pattern; a cast would convert the value, turning 1.5 into 1.
        std::memcpy(&bits, &v, sizeof bits);
        return i32(bits);
    }
    // Length counts the terminating zero byte.
    BinarySeqWriter& string(const std::string& s)
    {
        u16(static_cast<std::uint16_t>(s.size() + 1));
        bytes_ += s;
        bytes_ += '\0';
        return *this;
    }
    BinarySeqWriter& header(std::uint16_t frames, std::int32_t joints, const std::string& root)
    {
        // The first string is a filler; the second names the joint that position blocks move.
        return u16(frames).i32(joints).string("ignored").string(root);
    }
    struct Key {
        std::int32_t frame;
        float w, x, y, z;
    };
    // valueSize changes only the number written: each key still takes four floats.
    BinarySeqWriter& joint(const std::string& name, const std::vector<Key>& keys, std::int32_t valueSize = 16)
    {
        string(name).i32(valueSize).i32(static_cast<std::int32_t>(keys.size()));
        for (const Key& k : keys)
            i32(k.frame).f32(k.w).f32(k.x).f32(k.y).f32(k.z);
        return *this;
    }
    struct Entry {
        std::int32_t frame;
        float value;
    };
    BinarySeqWriter& block(const std::vector<Entry>& entries, std::int32_t valueSize = 4)
    {
        i32(valueSize).i32(static_cast<std::int32_t>(entries.size()));
        for (const Entry& e : entries)
            i32(e.frame).f32(e.value);
        return *this;
    }
    // Adds the characters alone, with no length and no closing zero.
    BinarySeqWriter& raw(const std::string& text)
    {
        bytes_ += text;
        return *this;
    }

    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

} // namespace seqtest
