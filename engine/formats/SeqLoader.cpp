/*
 * Reads an animation sequence from a stream, in a text or a binary form told apart by the first
 * four bytes. Both fill SeqAnimation alike: one flat list of frames, in which each joint owns a
 * run given by firstFrame and frameCount. The text form writes its keys straight into that list.
 * The binary form first gathers joint keys and root positions, then converts them together, since
 * the positions come after the joints. Counts in the file are treated as claims: little is
 * reserved ahead, and a stream that ends early is an error, except in the optional position part.
 */
#include "engine/formats/SeqLoader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "engine/formats/RwxLineScanner.h"

namespace zkmodelio {

// A name's place in this table is its joint index, so the order matters. Too few names would leave
// null pointers at the end.
const char* const tagJointName[kSeqJointCount] = {
    "pelvis",      "back",        "neck",       "head",       "rtsternum",  "rtshoulder", "rtelbow",    "rtwrist",
    "rtfingers",   "lfsternum",   "lfshoulder", "lfelbow",    "lfwrist",    "lffingers",  "rthip",      "rtknee",
    "rtankle",     "rttoes",      "lfhip",      "lfknee",     "lfankle",    "lftoes",     "neck2",      "tail",
    "tail2",       "tail3",       "tail4",      "obj",        "obj2",       "obj3",       "hair",       "hair2",
    "hair3",       "hair4",       "rtbreast",   "lfbreast",   "rteye",      "lfeye",      "lips",       "nose",
    "rtear",       "lfear",       "rtbrow",     "lfbrow",     "rtlid",      "lflid",      "rtcheek",    "lfcheek",
    "rtlipupper",  "lflipupper",  "liplower",   "rtliplower", "lfliplower", "chin",       "back2",      "chest",
    "rtbrowouter", "lfbrowouter", "rt1finger1", "rt1finger2", "rt2finger1", "rt2finger2", "rt3finger1", "rt3finger2",
    "rt4finger1",  "rt4finger2",  "rt5finger1", "rt5finger2", "lf1finger1", "lf1finger2", "lf2finger1", "lf2finger2",
    "lf3finger1",  "lf3finger2",  "lf4finger1", "lf4finger2", "lf5finger1", "lf5finger2", "muscle",     "mandible",
    "fat",
};

namespace {

constexpr char kTextMagic[4] = {'A', 'W', 'S', 'Q'};
constexpr unsigned char kBinaryMagicStart[3] = {0x7F, 0x7F, 0x7F};
constexpr unsigned char kBinaryMagicEnds[2] = {0x79, 0x7A};
constexpr int kTextVersion = 1;
constexpr float kSeqDegreesToRadians = 0.017453292f;
constexpr float kMillisecondsPerFrame = 33.333332f; // 1000 / 30
// Applies to root positions of the binary form; the text form takes positions as written.
constexpr float kRootTranslationScale = 0.1f;
// The binary form states the byte size of its values, and a joint or block with another size is
// refused, because the reads that follow assume this layout.
constexpr std::int32_t kKeyValueSize = 16;     // w, x, y, z
constexpr std::int32_t kPositionValueSize = 4; // one float
constexpr int kMaxPositionBlocks = 3;
// firstFrame and frameCount are 32-bit, so the shared frame list must not outgrow them.
constexpr long long kMaxFrames = std::numeric_limits<std::int32_t>::max();
constexpr std::uint16_t kStringLengthTopBit = 0x8000;
// Counts come from the file: room is reserved for at most this many records
// ahead of reading them; beyond it lists grow only with what is really read.
constexpr std::size_t kMaxReserve = 4096;

// Zero and negative counts reserve nothing, 100 reserves 100 and a million reserves 4096.
std::size_t boundedReserve(long long count)
{
    return count <= 0 ? 0 : static_cast<std::size_t>(std::min<long long>(count, kMaxReserve));
}

// Room for `count` more records (at most kMaxReserve ahead), growing
// geometrically so that many small joints do not copy the list each time.
template <typename T>
void seqReserveMore(std::vector<T>& list, long long count)
{
    // With 4096 entries in a full list and 10 more to come, 4106 are needed and 8192 get reserved.
    // Reserving just 4106 would make the next joint copy the whole list again.
    const std::size_t needed = list.size() + boundedReserve(count);
    if (needed > list.capacity())
        list.reserve(std::max(needed, 2 * list.capacity()));
}

// --- text form ------------------------------------------------------------------

bool isHeaderSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// atoi's reading (leading blanks, a sign, digits; 0 without digits),
// saturated at the int range instead of overflowing.
int atoiSaturated(std::string_view text)
{
    std::size_t p = 0;
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    // Capping at 2^32 after each digit keeps the product within long long however many digits
    // follow, and still lies beyond the int range. So "99999999999" ends as 2147483647, the same
    // with a minus as -2147483648, and "-12abc" gives -12.
    long long value = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
        value = std::min(value * 10 + (text[p] - '0'), 1LL << 32);
    if (negative)
        value = -value;
    return static_cast<int>(
        std::clamp<long long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Reads the next line that holds something once comments are cut ("#",
// then "//"). A trailing carriage return goes, so CRLF files read as LF.
bool readContentLine(std::istream& in, std::string& line)
{
    for (;;) {
        // Tested before reading, not after: a last line without a newline sets the end-of-file
        // state yet holds text that must be used.
        if (!in.good())
            return false;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        if (const auto slashes = line.find("//"); slashes != std::string::npos)
            line.erase(slashes);
        if (!line.empty())
            return true;
    }
}

// One key line: t, axis x y z, angle in degrees, position x y z; the first
// value that cannot be read and all after it count as 0.
SeqJointFrame readTextKey(const std::string& line)
{
    // For "10 0 0 1 90 1 2 3" the half angle is 45 degrees, so the rotation is about w 0.707, z
    // 0.707, with time 10 and position (1, 2, 3). A line without a readable time keeps zeros
    // throughout, which gives the identity rotation at the origin.
    detail::RwxLineScanner scanner(line);
    std::array<float, 7> values{};
    const int time = scanner.readInt();
    const bool timeRead = !scanner.failed();
    if (timeRead) {
        for (float& value : values) {
            const float read = scanner.readFloat();
            if (scanner.failed())
                break;
            value = read;
        }
    }
    const float halfAngle = values[3] * kSeqDegreesToRadians * 0.5f;
    const float s = std::sin(halfAngle);
    SeqJointFrame key;
    key.time = timeRead ? static_cast<float>(time) : 0.0f;
    // The axis is used as read, so the quaternion has unit length when the axis has.
    key.rotation = glm::quat(std::cos(halfAngle), values[0] * s, values[1] * s, values[2] * s);
    key.position = glm::vec3(values[4], values[5], values[6]);
    return key;
}

// --- binary form ------------------------------------------------------------------

bool readBytes(std::istream& in, void* out, std::size_t count)
{
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return static_cast<std::size_t>(in.gcount()) == count;
}

// The high byte comes first: 0x01 0x2C is 300. Building the value from bytes makes the result
// independent of the machine's own byte order.
bool seqReadU16(std::istream& in, std::uint16_t& out)
{
    unsigned char b[2];
    if (!readBytes(in, b, sizeof b))
        return false;
    out = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool readI32(std::istream& in, std::int32_t& out)
{
    unsigned char b[4];
    if (!readBytes(in, b, sizeof b))
        return false;
    // Assembled unsigned, because the first byte reaches the sign bit. FF FF FF FE becomes -2.
    const std::uint32_t bits = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
                               std::uint32_t(b[3]);
    out = static_cast<std::int32_t>(bits);
    return true;
}

bool readF32(std::istream& in, float& out)
{
    std::int32_t bits = 0;
    if (!readI32(in, bits))
        return false;
    static_assert(sizeof(float) == sizeof(bits));
    // Copies the bit pattern rather than converting the number: 3F 80 00 00 is 1.0, not
    // 1065353216.
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// The file's (w, x, y, z) as the rotation (-x, -y, z, w), normalised; one
// without a usable length is the identity.
glm::quat binaryRotation(float w, float x, float y, float z)
{
    const glm::quat q(w, -x, -y, z);
    // The sign changes do not affect the length. The negated test below also catches NaN, which
    // would otherwise spread into each component.
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(length > 0.0f) || !std::isfinite(length))
        return glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    return glm::quat(q.w / length, q.x / length, q.y / length, q.z / length);
}

// Entries of every block, in file order, become one list sorted by frame
// with one entry per frame holding the sum of that frame's contributions.
std::vector<BinarySeqPositionFrame> mergePositions(std::vector<BinarySeqPositionFrame> entries)
{
    // Sorting brings equal frames together, so comparing with the last merged entry is enough.
    // Stability keeps file order within a frame, and so the order of the additions. Frame 0 with x
    // 1, frame 5 with x 2 and frame 0 with y 3 become frame 0 at (1, 3, 0) and frame 5 at (2, 0,
    // 0).
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    std::vector<BinarySeqPositionFrame> merged;
    merged.reserve(entries.size());
    for (const auto& entry : entries) {
        if (!merged.empty() && merged.back().frame == entry.frame)
            merged.back().position += entry.position;
        else
            merged.push_back(entry);
    }
    return merged;
}

} // namespace

// The stored length includes a terminating byte: "pelvis" has length 7 and an empty string length
// 1, so 0 is refused. Lengths from 0x8000 up are refused too, which bounds the resize. On failure
// out may hold partial data.
bool readString(std::istream& in, std::string& out)
{
    std::uint16_t length = 0;
    if (!seqReadU16(in, length) || length == 0 || (length & kStringLengthTopBit))
        return false;
    out.resize(length);
    if (!readBytes(in, out.data(), length))
        return false;
    out.pop_back(); // the terminating zero byte
    return true;
}

// Pass an empty out: joints are appended to what it holds, and frame indices count from its start.
// After an error it may be partly filled. The four bytes read here are consumed, and both readers
// carry on right behind them.
int SeqLoader::load(std::istream& in, SeqAnimation& out) const
{
    char magic[4];
    if (!readBytes(in, magic, sizeof magic))
        return SEQ_INVALID;
    if (std::memcmp(magic, kTextMagic, sizeof magic) == 0)
        return loadTextSeq(in, out);
    // The first three bytes are fixed and the fourth may take either of two values; both variants
    // are read the same way.
    if (std::memcmp(magic, kBinaryMagicStart, sizeof kBinaryMagicStart) == 0 &&
        (static_cast<unsigned char>(magic[3]) == kBinaryMagicEnds[0] ||
         static_cast<unsigned char>(magic[3]) == kBinaryMagicEnds[1]))
        return loadBinarySeq(in, out);
    return SEQ_INVALID;
}

// A loader thread must survive any file: running out of memory on one is
// that file's failure, not the program's end.
int SeqLoader::loadTextSeq(std::istream& in, SeqAnimation& out) const
{
    // length_error arises when a container is asked to exceed its maximum size, bad_alloc when
    // memory runs out. Other exceptions pass through.
    try {
        return loadTextSeqUnguarded(in, out);
    } catch (const std::bad_alloc&) {
        return SEQ_INVALID;
    } catch (const std::length_error&) {
        return SEQ_INVALID;
    }
}

int SeqLoader::loadBinarySeq(std::istream& in, SeqAnimation& out) const
{
    try {
        return loadBinarySeqUnguarded(in, out);
    } catch (const std::bad_alloc&) {
        return SEQ_INVALID;
    } catch (const std::length_error&) {
        return SEQ_INVALID;
    }
}

// Parses pairs such as "version=1 limbs=3 duration=1000" in whatever order. The key is everything
// up to the equals sign, so "limbs =3" yields a key with a trailing blank that matches nothing.
// Unknown keys are skipped but count as a pair, and missing ones leave their field as it was.
// Leftover text without an equals sign fails the whole header.
bool SeqLoader::readTextHeader(const std::string& line, TextHeader& header)
{
    std::size_t pos = 0;
    auto skipSeparators = [&] {
        while (pos < line.size() && isHeaderSeparator(line[pos]))
            ++pos;
    };
    skipSeparators();
    bool anyPair = false;
    while (pos < line.size()) {
        const std::size_t equals = line.find('=', pos);
        if (equals == std::string::npos)
            return false;
        const std::string key = detail::lowerAscii(std::string_view(line).substr(pos, equals - pos));
        std::size_t end = equals + 1;
        while (end < line.size() && !isHeaderSeparator(line[end]))
            ++end;
        const int value = atoiSaturated(std::string_view(line).substr(equals + 1, end - equals - 1));
        if (key == "version")
            header.version = value;
        else if (key == "limbs")
            header.limbs = value;
        else if (key == "duration")
            header.duration = value;
        anyPair = true;
        // The end lies behind the equals sign, so each round advances and the loop terminates.
        pos = end;
        skipSeparators();
    }
    return anyPair;
}

int SeqLoader::loadTextSeqUnguarded(std::istream& in, SeqAnimation& out) const
{
    std::string line;
    // Reads the rest of the line that began with the magic. If the stream has ended, the line is
    // empty, no pair is found and the file is refused.
    std::getline(in, line);
    TextHeader header;
    if (!readTextHeader(line, header))
        return SEQ_INVALID;
    out.duration = static_cast<float>(header.duration);
    if (header.version != kTextVersion)
        return SEQ_INVALID;
    if (header.limbs <= 0)
        return SEQ_NO_LIMBS;

    static constexpr std::string_view kFramesKey = "frames=";
    out.joints.reserve(boundedReserve(header.limbs));
    for (int limb = 0; limb < header.limbs; ++limb) {
        // The joint is added before its line is read, so a failure can leave an unfinished one at
        // the end of out.
        out.joints.emplace_back();
        if (!readContentLine(in, line))
            return SEQ_INVALID;
        detail::RwxLineScanner scanner(line);
        std::string_view name;
        std::string_view frames;
        if (!scanner.word(name) || !scanner.word(frames) || frames.size() < kFramesKey.size() ||
            frames.substr(0, kFramesKey.size()) != kFramesKey)
            return SEQ_INVALID;
        // "frames=12" gives 12. "frames=x" gives 0 and is refused, as is "frames= 12", where the
        // blank splits the word.
        const int frameCount = atoiSaturated(frames.substr(kFramesKey.size()));
        if (frameCount <= 0)
            return SEQ_INVALID;
        // Summed as long long so that the test itself cannot overflow; it also makes the cast for
        // firstFrame below exact.
        if (static_cast<long long>(out.frames.size()) + frameCount > kMaxFrames)
            return SEQ_TOO_MANY_FRAMES;
        SeqJoint& joint = out.joints.back();
        // Must happen before the key loop: name is a view into line, which the next
        // readContentLine overwrites.
        joint.name.assign(name);
        joint.frameCount = frameCount;
        // Joints with 3 and 5 keys get the runs starting at 0 and 3; nothing may be inserted into
        // the list between them.
        joint.firstFrame = static_cast<std::int32_t>(out.frames.size());
        seqReserveMore(out.frames, frameCount);
        // The announced number of keys must be there; running out of lines refuses the file.
        for (int key = 0; key < frameCount; ++key) {
            if (!readContentLine(in, line))
                return SEQ_INVALID;
            out.frames.push_back(readTextKey(line));
        }
    }
    return SEQ_OK;
}

// Reads name, value size and key count, then 20 bytes per key: the frame number and four floats.
// The keys of all joints share one list.
bool SeqLoader::readBinaryJoint(std::istream& in, SeqJoint& joint, std::vector<BinarySeqJointFrame>& keys)
{
    std::int32_t valueSize = 0;
    std::int32_t count = 0;
    if (!readString(in, joint.name) || !readI32(in, valueSize) || valueSize != kKeyValueSize || !readI32(in, count) ||
        count <= 0)
        return false;
    if (static_cast<long long>(keys.size()) + count > kMaxFrames)
        return false;
    joint.frameCount = count;
    // An index into keys, which also holds for out.frames, because convertBinaryFrames writes one
    // frame per key in the same order.
    joint.firstFrame = static_cast<std::int32_t>(keys.size());
    seqReserveMore(keys, count);
    for (std::int32_t i = 0; i < count; ++i) {
        BinarySeqJointFrame key;
        float w = 0, x = 0, y = 0, z = 0;
        if (!readI32(in, key.frame) || !readF32(in, w) || !readF32(in, x) || !readF32(in, y) || !readF32(in, z))
            return false;
        key.rotation = binaryRotation(w, x, y, z);
        keys.push_back(key);
    }
    return true;
}

// A block carries one coordinate: 2.5 on the y axis becomes (0, 2.5, 0), and mergePositions later
// adds up the axes. On failure the entries read so far remain in the list, which the caller relies
// on.
bool SeqLoader::readBinaryPositionBlock(std::istream& in, const glm::vec3& axis,
                                        std::vector<BinarySeqPositionFrame>& entries)
{
    std::int32_t valueSize = 0;
    std::int32_t count = 0;
    if (!readI32(in, valueSize) || valueSize != kPositionValueSize || !readI32(in, count) || count <= 0)
        return false;
    seqReserveMore(entries, count);
    for (std::int32_t i = 0; i < count; ++i) {
        BinarySeqPositionFrame entry;
        float value = 0.0f;
        if (!readI32(in, entry.frame) || !readF32(in, value))
            return false;
        entry.position = value * axis;
        entries.push_back(entry);
    }
    return true;
}

// Needs out.joints complete and positions sorted with one entry per frame, as mergePositions
// returns them; the binary search depends on it. A rootJoint of -1 matches no joint, so no
// positions are applied.
void SeqLoader::convertBinaryFrames(const std::vector<BinarySeqJointFrame>& keys, int rootJoint,
                                    const std::vector<BinarySeqPositionFrame>& positions, SeqAnimation& out)
{
    out.frames.clear();
    out.frames.reserve(keys.size());
    for (std::size_t j = 0; j < out.joints.size(); ++j) {
        const SeqJoint& joint = out.joints[j];
        const bool root = static_cast<int>(j) == rootJoint;
        for (std::int32_t k = 0; k < joint.frameCount; ++k) {
            const BinarySeqJointFrame& key = keys[static_cast<std::size_t>(joint.firstFrame) + k];
            SeqJointFrame frame;
            frame.rotation = key.rotation;
            // Frame numbers become milliseconds at 30 frames a second: frame 30 lands at about
            // 1000.
            frame.time = static_cast<float>(key.frame) * kMillisecondsPerFrame;
            if (root) {
                const auto found = std::lower_bound(positions.begin(), positions.end(), key.frame,
                                                    [](const auto& entry, std::int32_t f) { return entry.frame < f; });
                // lower_bound gives the first entry at or after the key's frame, so equality must
                // be tested. Without an exact match the key keeps its default position; there is
                // no interpolation, and positions at frames without a root key go unused.
                if (found != positions.end() && found->frame == key.frame)
                    frame.position = kRootTranslationScale * found->position;
            }
            out.frames.push_back(frame);
        }
    }
}

int SeqLoader::loadBinarySeqUnguarded(std::istream& in, SeqAnimation& out) const
{
    std::uint16_t frameCount = 0;
    std::int32_t jointCount = 0;
    std::string discarded;
    std::string rootName;
    // The reads must stay in file order. The first string is not used but has to be read to reach
    // the root joint's name.
    if (!seqReadU16(in, frameCount) || (frameCount & 0x8000) || !readI32(in, jointCount) || jointCount < 0 ||
        !readString(in, discarded) || !readString(in, rootName))
        return SEQ_INVALID;
    // A count of 300 frames gives about 10000 milliseconds, the unit the key times get as well.
    out.duration = static_cast<float>(frameCount) * kMillisecondsPerFrame;

    // Joints are appended as they are read, so a huge count in a short file
    // costs nothing before the file runs out.
    std::vector<BinarySeqJointFrame> keys;
    out.joints.reserve(boundedReserve(jointCount));
    int rootJoint = -1;
    for (std::int32_t j = 0; j < jointCount; ++j) {
        SeqJoint joint;
        if (!readBinaryJoint(in, joint, keys))
            return SEQ_INVALID;
        // If several joints carry the root's name, the last one wins; if none does, rootJoint
        // stays -1.
        if (joint.name == rootName)
            rootJoint = j;
        out.joints.push_back(std::move(joint));
    }

    std::vector<BinarySeqPositionFrame> entries;
    std::int32_t blockCount = 0;
    // A stream that ends after the joints is still valid; the animation then has no root
    // positions. Without a root joint the blocks are left unread.
    if (readI32(in, blockCount) && blockCount > 0 && rootJoint >= 0) {
        const glm::vec3 axes[kMaxPositionBlocks] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        // Blocks have no axis of their own: the first is x, the second y, the third z. Of five
        // announced blocks, three are read.
        const int blocks = std::min<std::int32_t>(blockCount, kMaxPositionBlocks);
        for (int b = 0; b < blocks; ++b) {
            // A bad block ends the optional part; what it gave so far stays.
            if (!readBinaryPositionBlock(in, axes[b], entries))
                break;
        }
    }
    // Comes last because it needs both the finished joints and the merged positions.
    convertBinaryFrames(keys, rootJoint, mergePositions(std::move(entries)), out);
    return SEQ_OK;
}

} // namespace zkmodelio
