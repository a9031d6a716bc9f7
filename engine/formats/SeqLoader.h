#pragma once
// SEQ animations: skeletal key frames for RWX avatar models, read from the
// text form ("AWSQ" and lines) or the big-endian binary form (magic
// 7F 7F 7F 79 or 7F 7F 7F 7A, time in frames of 1/30 s) into one record
// whose times are milliseconds. The joint-name table maps the file's joint
// names to the joint numbers 1 to 81 that RWX clump tags carry.
//
// Threads: SeqLoader holds no state; loads run on loader threads, each on
// its own stream and record. Never throws; hostile counts cannot make it
// reserve more than the stream really holds.

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace zkmodelio {

// The joint with clump tag t (1 to 81) is named by entry t - 1.
inline constexpr int kSeqJointCount = 81;
extern const char* const tagJointName[kSeqJointCount];

struct SeqJointFrame {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // stored x, y, z, w
    glm::vec3 position{0.0f};
    float time = 0.0f; // milliseconds from the start
};

struct SeqJoint {
    std::int32_t frameCount = 0;
    std::int32_t firstFrame = 0; // index of the joint's first key in SeqAnimation::frames
    std::string name;            // as in the file, case kept
};

struct SeqAnimation {
    float duration = 0.0f; // milliseconds
    std::vector<SeqJoint> joints;
    std::vector<SeqJointFrame> frames; // one joint's keys contiguous, in file order
};

// Records of the binary form, used while it is read.
struct BinarySeqJointFrame {
    std::int32_t frame = 0;
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
};

struct BinarySeqPositionFrame {
    std::int32_t frame = 0;
    glm::vec3 position{0.0f};
};

// Result codes of the loads.
enum SeqResult : int {
    SEQ_OK = 0,
    SEQ_INVALID = 1,         // not a SEQ stream, unsupported version, malformed or truncated
    SEQ_NO_LIMBS = 2,        // text header without limbs
    SEQ_TOO_MANY_FRAMES = 3, // text key frames beyond 2147483647 in total
};

class SeqLoader {
public:
    // Dispatches on the first four bytes; out should be empty. After a
    // non-zero result it may hold part of the file: do not use it.
    int load(std::istream& in, SeqAnimation& out) const;
    // The stream is past the magic.
    int loadTextSeq(std::istream& in, SeqAnimation& out) const;
    int loadBinarySeq(std::istream& in, SeqAnimation& out) const;

    struct TextHeader {
        int version = 0;
        int limbs = 0;
        int duration = 0;
    };
    // The text after "AWSQ" on the first line: key=value pairs. False when
    // the line, or what follows the last pair, holds no "=".
    static bool readTextHeader(const std::string& line, TextHeader& header);
    // One joint record; runningKeys counts the keys of all joints so far.
    static bool readBinaryJoint(std::istream& in, SeqJoint& joint, std::vector<BinarySeqJointFrame>& keys);
    // One position block along axis, its entries appended unmerged (frame,
    // value x axis). False when the block is malformed or cut short.
    static bool readBinaryPositionBlock(std::istream& in, const glm::vec3& axis,
                                        std::vector<BinarySeqPositionFrame>& entries);
    // Binary keys to key frames: root translations from the merged position
    // list (sorted by frame, one entry per frame), scaled by 0.1.
    static void convertBinaryFrames(const std::vector<BinarySeqJointFrame>& keys, int rootJoint,
                                    const std::vector<BinarySeqPositionFrame>& positions, SeqAnimation& out);

private:
    int loadTextSeqUnguarded(std::istream& in, SeqAnimation& out) const;
    int loadBinarySeqUnguarded(std::istream& in, SeqAnimation& out) const;
};

// A string of the binary form: a big-endian 16-bit length counting a
// terminating zero byte, then the bytes. False for a length of 0 or with
// its top bit set, and for a stream cut short.
bool readString(std::istream& in, std::string& out);

} // namespace zkmodelio
