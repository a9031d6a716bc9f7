#pragma once
// Reads the tab-separated object dump ("tsv" object group files and the
// building tools' saved groups): a line "zk propdump ...", an empty line, a
// row of column names, then one object per line in fourteen tab-separated
// columns (see ZkptsvWriter.h). Texts carry C escapes, the data column is
// base64. Numbers are read in the classic locale.
//
// Dumps come from world servers and other users: a line longer than
// kMaxLineBytes is refused (reading ends with false) instead of being held.
//
// Threads: an instance keeps its stream; use one per thread.

#include <cstddef>
#include <iosfwd>
#include <string>

namespace zk {

class ZkptsvLoader {
public:
    static constexpr std::size_t kMaxLineBytes = 4u << 20;

    struct Object {
        int owner = 0;
        double x = 0.0, y = 0.0, z = 0.0;
        // An axis and an angle in radians, or Euler angles in degrees when
        // the angle is +infinity (written "inf").
        double rotationX = 0.0, rotationY = 0.0, rotationZ = 0.0;
        double angle = 0.0;
        int type = 0;
        std::string model;
        std::string description;
        std::string action;
        std::string data; // decoded
    };

    // Keeps the stream (not owned) and reads its first line; when that
    // begins with "zk propdump" the column header row is skipped too.
    explicit ZkptsvLoader(std::istream& stream);

    bool isFormatRecognized() const { return recognized_; }

    // The next object line (lines that are empty, begin with "#" or hold
    // one carriage return are skipped); false at the end of the input, at a
    // line that cannot be read, or when the format was not recognised.
    bool readNextObject(Object* object);

    // Undoes the escapes: \a \b \f \n \r \t \v, \x with one or two hex
    // digits, one to three octal digits (modulo 256). A backslash before
    // anything else, and one at the very end, stays as written.
    static std::string unescape(const std::string& text);

private:
    // The next line without its line feed; false at the end of the input
    // or for a line beyond kMaxLineBytes.
    bool readLine(std::string* line);

    std::istream& stream_;
    bool recognized_ = false;
};

} // namespace zk
