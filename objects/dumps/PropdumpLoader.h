#pragma once
// The propdump object dump: one object per record, positions in thousandths
// of a unit and angles in tenths of a degree, the object's texts stored raw
// behind their lengths. Object group files ending "awg" are type 4 dumps;
// the building tools read the other types too. PropdumpWriter writes type 4
// records (what group files hold).
//
// Dumps come from world servers and other users, so lengths and counts are
// checked: a negative length, one beyond kMaxTextBytes, or one larger than
// the rest of the input ends the reading with false, and text is read in
// pieces as it arrives, so a hostile length never reserves memory.
//
// Threads: an instance keeps only its stream and type; use one per thread.

#include <cstddef>
#include <iosfwd>
#include <string>

class PropdumpLoader {
public:
    // The dump variant, given by the caller (files do not say which).
    enum FileType : int {
        FILE_TYPE_1 = 1, // header line; x, y, z, yaw
        FILE_TYPE_2 = 2, // header line; x, y, z, yaw, tilt, roll
        FILE_TYPE_3 = 3, // header line; ... tilt, roll and the object type
        FILE_TYPE_4 = 4, // no header line; as type 3
    };

    // One text (model, description, action) holds at most this many bytes;
    // the data text (stored at twice its length) at most twice as many.
    static constexpr std::size_t kMaxTextBytes = 1u << 20;

    struct Object {
        int owner = 0;
        long time = 0;                    // seconds since 1970
        double x = 0.0, y = 0.0, z = 0.0; // world units
        double tilt = 0.0;                // degrees about x (0 for type 1)
        double yaw = 0.0;                 // degrees about y
        double roll = 0.0;                // degrees about z (0 for type 1)
        int type = 0;                     // read for types 3 and 4 only
        std::string model;
        std::string description;
        std::string action;
        std::string data; // as stored (twice the length written before it)
    };

    // Keeps the stream (not owned); for types 1 to 3 reads and discards the
    // header line (at most kMaxTextBytes of it; a longer one fails the stream).
    PropdumpLoader(std::istream& stream, FileType type);

    FileType getFileType() const { return type_; }

    // Reads the next record into object; false when nothing more can be
    // read (end of input, a broken record or a refused length). A record
    // whose input ends right after its texts, without a line end, is read.
    bool readNextObject(Object* object);

private:
    std::istream& stream_;
    FileType type_;
};

// Writes type 4 records: what readNextObject reads back as the same record.
class PropdumpWriter {
public:
    explicit PropdumpWriter(std::ostream& stream);

    // False, writing nothing, for a record the format cannot hold exactly:
    // a text holding byte 0x7F or byte 0x80 before a line feed (the format's
    // own line-end codes), a data text of odd length, a text beyond
    // PropdumpLoader::kMaxTextBytes, or a position or angle whose stored
    // integer does not fit an int. Otherwise false when the stream failed.
    // Positions are stored rounded to thousandths, angles to tenths.
    bool writeObject(const PropdumpLoader::Object& object);

private:
    std::ostream& stream_;
};
