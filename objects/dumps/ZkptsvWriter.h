#pragma once
// Writes the tab-separated object dump that ZkptsvLoader reads: the line
// "zk propdump tsv1 en-GB", an empty line, the column names
//   Owner DateTime PositionX PositionY PositionZ RotationX RotationY
//   RotationZ RotationAngle ObjectType Model Description Action ObjectData
// and one line per object. The date column is always "01/01/1970 00:00:00";
// texts are written with C escapes (a backslash as "\x5c"), the data in
// base64. Numbers are written in the shortest form that reads back as the
// same value (doubles for positions, floats for the rotation), so a saved
// group loads exactly where it was; an infinite angle is written "inf".
//
// Threads: an instance keeps its stream; use one per thread.

#include <iosfwd>

#include "objects/BaseObject.h"

namespace zk {

class ZkptsvWriter {
public:
    static constexpr const char* kFirstLine = "zk propdump tsv1 en-GB";
    static constexpr const char* kDateTime = "01/01/1970 00:00:00";

    // Keeps the stream (not owned) and writes the three header lines.
    explicit ZkptsvWriter(std::ostream& stream);

    // One object line from the record (its id and time are not written),
    // then a flush; true when the stream shows no error. Values the reader
    // could not take back are normalised: a NaN or -infinity angle, or a
    // rotation axis that is not finite, is written as no rotation (which is
    // how the object shows such a record), a position that is not finite
    // as 0.
    bool writeObject(const zkobjects::BaseObject::ObjectData& data);
    bool writeObject(const zkobjects::BaseObject* object);

private:
    std::ostream& stream_;
};

} // namespace zk
