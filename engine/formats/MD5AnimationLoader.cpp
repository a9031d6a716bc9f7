/*
 * Parses an md5anim text line by line and turns its packed values into one model-space transform
 * per joint and frame. load() picks a reader by the first word of each line; the readers fill
 * hierarchy_, bounds_, baseFrame_ and packed_, and finish() checks these against the declared
 * counts before unpacking into unpacked_. Count lines have to come before the sections tested
 * against them, and since load() clears nothing first, a loader serves one file. Readers, like
 * load(), return true on failure, while the check and unpack functions return true on success.
 */
#include "engine/formats/MD5AnimationLoader.h"

#include <bit>
#include <limits>
#include <ostream>
#include <string_view>

#include "engine/formats/MD5Text.h"

namespace zk::engine {

using md5text::LineScanner;
using md5text::TextSource;

namespace {

constexpr std::int32_t kSupportedVersion = 10;
constexpr float kSmallestFrameRate = 0.1f;
// A packed value takes at least a digit and a separator of the text.
constexpr std::size_t kMinBytesPerValue = 2;

// The bit order is also the order of a joint's values in a frame block: unpack() tests the bits
// from lowest to highest and takes the next value for each one set. Flags 63 mean all six values,
// flags 5 only position x and z.
enum FlagBits : std::uint32_t {
    POSITION_X = 1u << 0,
    POSITION_Y = 1u << 1,
    POSITION_Z = 1u << 2,
    ORIENTATION_X = 1u << 3,
    ORIENTATION_Y = 1u << 4,
    ORIENTATION_Z = 1u << 5,
};

bool readVector(LineScanner& line, glm::vec3& value)
{
    return line.expect('(') && line.readFloat(value.x) && line.readFloat(value.y) && line.readFloat(value.z) &&
           line.expect(')');
}

// a x b without wrapping; false when the product does not fit.
bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& product)
{
    return !__builtin_mul_overflow(a, b, &product);
}

} // namespace

MD5AnimationLoader::MD5AnimationLoader(std::ostream& errors) : errors_(errors) {}

bool MD5AnimationLoader::load(std::istream& input)
{
    TextSource file(input);
    std::string_view text;
    while (file.nextLine(text)) {
        LineScanner line(text);
        const std::string_view word = line.word();
        if (word == "MD5Version") {
            std::int32_t version = 0;
            line.readInt(version);
            if (version != kSupportedVersion) {
                errors_ << "Invalid MD5 version" << std::endl;
                return true;
            }
        } else if (word == "commandline") {
            std::string ignored;
            if (line.peekAfterSpace() != '"' || !line.quoted(ignored)) {
                errors_ << "could not read commandline" << std::endl;
                return true;
            }
        } else if (word == "hierarchy") {
            // numJoints and numAnimatedComponents must have been read by now, as the hierarchy is
            // checked against both; while numJoints_ is still 0, a hierarchy with entries is
            // refused.
            if (readHierarchy(file, line)) {
                errors_ << "could not read hierarchy section" << std::endl;
                return true;
            }
        } else if (word == "bounds") {
            if (readBounds(file, line)) {
                errors_ << "could not read bounds section" << std::endl;
                return true;
            }
        } else if (word == "baseframe") {
            if (readBaseFrame(file, line)) {
                errors_ << "could not read baseframe section" << std::endl;
                return true;
            }
        } else if (word == "frame") {
            std::uint64_t index = 0;
            if (!line.readUInt64(index)) {
                errors_ << "could not read frame index for frame section" << std::endl;
                return true;
            }
            // Stored as the next frame all the same: blocks count in file order.
            if (index >= numFrames_)
                errors_ << "frame index " << index << "out of range" << std::endl;
            if (readFrame(file, line)) {
                errors_ << "could not read frame data for frame " << index << std::endl;
                return true;
            }
        } else if (word == "numJoints") {
            line.readUInt64(numJoints_);
        } else if (word == "numFrames") {
            line.readUInt64(numFrames_);
            // Both count lines do this because either may come last. While the other count is
            // still 0 the product is 0 and nothing is reserved.
            reservePacked(file.remaining());
        } else if (word == "numAnimatedComponents") {
            line.readUInt64(numAnimatedComponents_);
            reservePacked(file.remaining());
        } else if (word == "frameRate") {
            float rate = 0.0f;
            line.readFloat(rate);
            // A NaN compares false here and so becomes the smallest rate too.
            frameRate_ = rate > 0.0f ? rate : kSmallestFrameRate;
        }
        // Anything else (blank lines, the closing braces of frame blocks) is ignored.
    }
    return finish();
}

void MD5AnimationLoader::reservePacked(std::size_t remainingBytes)
{
    // A product that overflows counts as the largest number, so the text that is left decides. 100
    // frames of 60 components make 6000 values; if 8000 bytes remain, at most 4000 fit and 4000
    // are reserved.
    std::uint64_t values = 0;
    if (!multiply(numFrames_, numAnimatedComponents_, values))
        values = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t fit = remainingBytes / kMinBytesPerValue;
    packed_.reserve(static_cast<std::size_t>(values < fit ? values : fit));
}

bool MD5AnimationLoader::readHierarchy(TextSource& file, LineScanner& line)
{
    if (!md5text::openBrace(file, line, errors_))
        return true;
    std::string_view text;
    // The loop also ends with the file when no brace comes; the count test below then decides
    // whether enough was read.
    while (file.nextLine(text)) {
        LineScanner entryLine(text);
        if (entryLine.peekAfterSpace() == '}')
            break;
        HierarchyEntry entry;
        std::uint64_t flags = 0;
        entryLine.quoted(entry.name);
        entryLine.readInt(entry.parent);
        entryLine.readUInt64(flags);
        entryLine.readInt(entry.startIndex);
        // flags is read in 64 bits, so a value too big for the 32-bit field is refused here rather
        // than cut short by the cast.
        if (entryLine.failed() || flags > std::numeric_limits<std::uint32_t>::max()) {
            errors_ << "failed to read hierarchy entry" << std::endl;
            return true;
        }
        entry.flags = static_cast<std::uint32_t>(flags);
        hierarchy_.push_back(std::move(entry));
    }
    if (hierarchy_.size() != numJoints_) {
        errors_ << "number of hierarchy entries (" << hierarchy_.size() << ") does not match number of joints ("
                << numJoints_ << ")" << std::endl;
        return true;
    }
    // Negated because checkHierarchy() returns true when all is well and a reader returns true on
    // failure.
    return !checkHierarchy();
}

bool MD5AnimationLoader::checkHierarchy() const
{
    return hierarchyFits(&errors_);
}

bool MD5AnimationLoader::hierarchyFits(std::ostream* report) const
{
    for (std::size_t i = 0; i < hierarchy_.size(); ++i) {
        const HierarchyEntry& entry = hierarchy_[i];
        // popcount gives the number of values the joint takes, so end is one past its last: start
        // 6 with flags 63 ends at 12 and needs at least 12 animated components. Bits above the
        // sixth count too, though unpack() takes no value for them. The 64-bit sum cannot
        // overflow.
        const std::int64_t end = static_cast<std::int64_t>(entry.startIndex) + std::popcount(entry.flags);
        // A negative start would read before the frame's values even when
        // the sum is not negative.
        if (entry.startIndex < 0 || end < 0 || static_cast<std::uint64_t>(end) > numAnimatedComponents_) {
            if (report)
                *report << "hierarchy entry \"" << entry.name << "\"specifies out of range data" << std::endl;
            return false;
        }
        // Frames are unpacked in hierarchy order, each child from its
        // parent's finished transform.
        if (entry.parent >= 0 && static_cast<std::size_t>(entry.parent) >= i) {
            // Joint 3 may name 0, 1 or 2. Naming itself fails as well, so a hierarchy that passes
            // has no cycles.
            if (report)
                *report << "hierarchy entry \"" << entry.name << "\" names parent " << entry.parent
                        << " which does not precede it" << std::endl;
            return false;
        }
    }
    return true;
}

bool MD5AnimationLoader::readBounds(TextSource& file, LineScanner& line)
{
    if (!md5text::openBrace(file, line, errors_))
        return true;
    std::string_view text;
    while (file.nextLine(text)) {
        LineScanner entryLine(text);
        if (entryLine.peekAfterSpace() == '}')
            break;
        Bounds bounds;
        if (!readVector(entryLine, bounds.minimum) || !readVector(entryLine, bounds.maximum)) {
            errors_ << "failed to read bounds entry" << std::endl;
            return true;
        }
        bounds_.push_back(bounds);
    }
    if (bounds_.size() != numFrames_) {
        errors_ << "number of bounds entries (" << bounds_.size() << ") does not match number of frames (" << numFrames_
                << ")" << std::endl;
        return true;
    }
    return false;
}

bool MD5AnimationLoader::readBaseFrame(TextSource& file, LineScanner& line)
{
    if (!md5text::openBrace(file, line, errors_))
        return true;
    std::string_view text;
    while (file.nextLine(text)) {
        LineScanner entryLine(text);
        if (entryLine.peekAfterSpace() == '}')
            break;
        glm::vec3 position(0.0f);
        glm::vec3 orientation(0.0f);
        if (!readVector(entryLine, position) || !readVector(entryLine, orientation)) {
            errors_ << "failed to read baseframe entry" << std::endl;
            return true;
        }
        baseFrame_.emplace_back(position, md5text::quaternionFromXYZ(orientation.x, orientation.y, orientation.z));
    }
    // A mismatch is only reported here. Too few entries fail later in checkCoverage(), while extra
    // ones stay unused, as unpack() looks up one entry per joint of the hierarchy.
    if (baseFrame_.size() != numJoints_)
        errors_ << "number of baseframe entries does not match number of joints" << std::endl;
    return false;
}

bool MD5AnimationLoader::readFrame(TextSource& file, LineScanner& line)
{
    if (!md5text::openBrace(file, line, errors_))
        return true;
    // Blocks have to lie back to back in packed_, because frameReady() expects frame n at n *
    // numAnimatedComponents_.
    if (!file.readFloats(numAnimatedComponents_, packed_))
        return true;
    // Counted apart from packed_, whose size says nothing about the number of blocks when there
    // are 0 animated components.
    ++framesRead_;
    return false;
}

bool MD5AnimationLoader::checkCoverage() const
{
    if (hierarchy_.size() != numJoints_) {
        errors_ << "number of hierarchy entries (" << hierarchy_.size() << ") does not match number of joints ("
                << numJoints_ << ")" << std::endl;
        return false;
    }
    if (baseFrame_.size() < numJoints_) {
        errors_ << "baseframe has " << baseFrame_.size() << " entries for " << numJoints_ << " joints" << std::endl;
        return false;
    }
    std::uint64_t transforms = 0;
    // With 100 joints, 10000 frames give 1000000 transforms and pass; 11000 frames give 1100000,
    // above the limit of 1048576.
    if (!multiply(numFrames_, numJoints_, transforms) || transforms > kMaxUnpackedTransforms) {
        errors_ << "animation too large: " << numFrames_ << " frames of " << numJoints_ << " joints" << std::endl;
        return false;
    }
    if (framesRead_ < numFrames_) {
        errors_ << "frame data missing: " << framesRead_ << " of " << numFrames_ << " frames read" << std::endl;
        return false;
    }
    // The counts may have changed after the hierarchy was checked.
    return checkHierarchy();
}

bool MD5AnimationLoader::finish()
{
    if (!checkCoverage())
        return true;
    if (!unpackData()) {
        errors_ << "unpacked frame data is not of correct size" << std::endl;
        return true;
    }
    // clear() alone would keep the memory. Frames with animated values can no longer be unpacked
    // from here on, so this has to stay after unpackData().
    packed_.clear();
    packed_.shrink_to_fit();
    return false;
}

bool MD5AnimationLoader::unpackData()
{
    // Earlier unpackFrame() calls may have left entries, and frameReady() accepts frame 0 only
    // while the vector is empty.
    unpacked_.clear();
    std::uint64_t transforms = 0;
    // Tested again because this method is public and may run without finish(). The null report
    // keeps it silent.
    if (!multiply(numFrames_, numJoints_, transforms) || transforms > kMaxUnpackedTransforms || !hierarchyFits(nullptr))
        return false;
    unpacked_.reserve(static_cast<std::size_t>(transforms));
    for (std::uint64_t frame = 0; frame < numFrames_; ++frame) {
        std::size_t firstValue = 0;
        if (!frameReady(frame, firstValue))
            return false;
        unpack(firstValue);
    }
    return unpacked_.size() == transforms;
}

bool MD5AnimationLoader::unpackFrame(std::uint64_t frame)
{
    std::size_t firstValue = 0;
    // Only the next frame in order is accepted: with 30 joints, frame 2 needs exactly 60 entries
    // in unpacked_, so a second call for the same frame returns false.
    if (!hierarchyFits(nullptr) || !frameReady(frame, firstValue))
        return false;
    unpack(firstValue);
    return true;
}

bool MD5AnimationLoader::frameReady(std::uint64_t frame, std::size_t& firstValue) const
{
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    std::uint64_t frameStart = 0;
    // The order counts, as end is derived from first. For frame 2 with 60 components and 30
    // joints, first is 120, end 180 and frameStart 60, so packed_ needs at least 180 values and
    // unpacked_ exactly 60. An overflow makes the frame not ready instead of wrapping to a small
    // offset.
    if (hierarchy_.size() != numJoints_ || baseFrame_.size() < numJoints_ ||
        !multiply(frame, numAnimatedComponents_, first) || !multiply(frame, numJoints_, frameStart) ||
        __builtin_add_overflow(first, numAnimatedComponents_, &end) || end > packed_.size() ||
        unpacked_.size() != frameStart)
        return false;
    firstValue = static_cast<std::size_t>(first);
    return true;
}

void MD5AnimationLoader::unpack(std::size_t firstValue)
{
    const std::size_t frameStart = unpacked_.size();
    for (std::size_t j = 0; j < hierarchy_.size(); ++j) {
        const HierarchyEntry& entry = hierarchy_[j];
        glm::vec3 position = baseFrame_[j].first;
        // Only x, y and z go on from here: the full quaternion is made again below, because
        // animated values may replace some of the three.
        const glm::quat base = glm::normalize(baseFrame_[j].second);
        float x = base.x;
        float y = base.y;
        float z = base.z;
        // Moves on only for bits that are set. Start 6 with flags 5 gives value 6 to x and 7 to z,
        // while y stays as in the base frame. hierarchyFits() must have passed, as nothing here
        // checks the index.
        std::size_t value = firstValue + static_cast<std::size_t>(entry.startIndex);
        if (entry.flags & POSITION_X)
            position.x = packed_[value++];
        if (entry.flags & POSITION_Y)
            position.y = packed_[value++];
        if (entry.flags & POSITION_Z)
            position.z = packed_[value++];
        if (entry.flags & ORIENTATION_X)
            x = packed_[value++];
        if (entry.flags & ORIENTATION_Y)
            y = packed_[value++];
        if (entry.flags & ORIENTATION_Z)
            z = packed_[value++];
        glm::quat orientation = md5text::quaternionFromXYZ(x, y, z);
        if (entry.parent >= 0) {
            // The parent's entry of this frame is finished, as it precedes the child. The
            // reference is used up before emplace_back() below, which may move the vector's
            // storage.
            const MD5JointTransform& parent = unpacked_[frameStart + static_cast<std::size_t>(entry.parent)];
            // Turns the local offset by the parent's orientation, then adds the parent's position:
            // a parent at (0, 0, 10) without rotation puts a local (1, 0, 0) at (1, 0, 10).
            position = parent.first + parent.second * position;
            // glm gives the identity for a product of length 0.
            orientation = glm::normalize(parent.second * orientation);
        }
        unpacked_.emplace_back(position, orientation);
    }
}

std::unique_ptr<MD5Animation> MD5AnimationLoader::getAnimation() const
{
    auto animation = std::make_unique<MD5Animation>();
    animation->numFrames = numFrames_;
    animation->frameRate = frameRate_;
    animation->joints.reserve(hierarchy_.size());
    for (const HierarchyEntry& entry : hierarchy_)
        animation->joints.push_back(MD5Animation::Joint{entry.name, entry.parent});
    animation->frames = unpacked_;
    return animation;
}

void MD5AnimationLoader::getAnimationFrame(int frame, std::vector<MD5JointTransform>* out) const
{
    if (!out || frame < 0 || numJoints_ == 0)
        return;
    const std::uint64_t first = static_cast<std::uint64_t>(frame) * numJoints_;
    // Testing first before subtracting keeps the difference from wrapping. With 30 joints and 90
    // entries, frame 2 starts at 60 and has 30 left; frame 3 starts at 90 and adds nothing.
    if (first >= unpacked_.size() || unpacked_.size() - first < numJoints_)
        return;
    const auto begin = unpacked_.begin() + static_cast<std::ptrdiff_t>(first);
    out->insert(out->end(), begin, begin + static_cast<std::ptrdiff_t>(numJoints_));
}

void MD5AnimationLoader::getAnimation(std::vector<MD5JointTransform>* out) const
{
    if (out)
        out->insert(out->end(), unpacked_.begin(), unpacked_.end());
}

} // namespace zk::engine
