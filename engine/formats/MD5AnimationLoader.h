#pragma once
// Reads a skeletal animation in the text form of the MD5 model format
// ("md5anim", version 10): joint hierarchy, per-frame bounds, base frame and
// one block of packed values per frame, then unpacks every frame into one
// model-space transform per joint (MD5Animation).
//
// Malformed input never throws: each problem is one fixed message on the
// error stream (the log unless a test gives another) and load()
// reports failure. Nothing is unpacked unless the hierarchy, the base frame
// and the frame blocks cover the declared counts, each joint's values lie
// inside its frame's block and parents precede their children. Memory
// follows the text: the counts a file declares reserve no more than the
// rest of the file could fill, and the unpacked frames are capped.
//
// Threads: one loader per animation on a loader thread.

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "engine/formats/MD5Animation.h"
#include "foundation/LogStream.h"

namespace zk::engine {

namespace md5text {
class LineScanner;
class TextSource;
} // namespace md5text

class MD5AnimationLoader {
public:
    // Frames x joints of the unpacked animation (28 bytes each, 28 MiB at
    // most): a few kilobytes of hierarchy and empty frame blocks must not
    // ask for gigabytes. Long avatar animations need a few hundred thousand.
    static constexpr std::uint64_t kMaxUnpackedTransforms = std::uint64_t{1} << 20;

    struct HierarchyEntry {
        std::string name;
        std::int32_t parent = -1;    // negative for a root
        std::uint32_t flags = 0;     // bits 0-2 position x, y, z; bits 3-5 orientation x, y, z animated
        std::int32_t startIndex = 0; // first animated value within a frame's block
    };

    struct Bounds {
        glm::vec3 minimum{0.0f};
        glm::vec3 maximum{0.0f};
    };

    // The default stream is this thread's warning stream of the log: a loader
    // that uses it reads on the thread that made it.
    explicit MD5AnimationLoader(std::ostream& errors = zk::log::stream(zk::log::Level::Warning));

    // Returns false on success and true on failure.
    bool load(std::istream& input);

    // A new animation with the hierarchy's names and parents, the frame
    // count and rate and a copy of the unpacked frames.
    std::unique_ptr<MD5Animation> getAnimation() const;
    const std::vector<HierarchyEntry>& getHierarchy() const { return hierarchy_; }
    // Appends the numJoints unpacked entries of one frame (nothing for a
    // frame that was not unpacked).
    void getAnimationFrame(int frame, std::vector<MD5JointTransform>* out) const;
    // Appends every unpacked entry.
    void getAnimation(std::vector<MD5JointTransform>* out) const;
    float getFrameRate() const { return frameRate_; }
    std::uint64_t numJoints() const { return numJoints_; }
    std::uint64_t numFrames() const { return numFrames_; }
    std::uint64_t numAnimatedComponents() const { return numAnimatedComponents_; }
    const std::vector<Bounds>& bounds() const { return bounds_; }

    // Unpacks every frame in order (load() does it); false when the data
    // read does not cover them.
    bool unpackData();
    // Unpacks one frame after the frames before it; false (nothing added)
    // when its data or its predecessors are missing.
    bool unpackFrame(std::uint64_t frame);

private:
    bool readHierarchy(md5text::TextSource& file, md5text::LineScanner& line);
    bool readBounds(md5text::TextSource& file, md5text::LineScanner& line);
    bool readBaseFrame(md5text::TextSource& file, md5text::LineScanner& line);
    bool readFrame(md5text::TextSource& file, md5text::LineScanner& line);
    // Each joint's values inside the frame block, parents before children;
    // the first problem goes to report (when given).
    bool checkHierarchy() const;
    bool hierarchyFits(std::ostream* report) const;
    // The frame's values were read and the frames before it unpacked.
    bool frameReady(std::uint64_t frame, std::size_t& firstValue) const;
    void unpack(std::size_t firstValue);
    // The data read covers the declared counts; reports what is missing.
    bool checkCoverage() const;
    bool finish();
    void reservePacked(std::size_t remainingBytes);

    std::ostream& errors_;
    std::uint64_t numJoints_ = 0;
    std::uint64_t numFrames_ = 0;
    std::uint64_t numAnimatedComponents_ = 0;
    float frameRate_ = 5.0f;
    std::uint64_t framesRead_ = 0;
    std::vector<HierarchyEntry> hierarchy_;
    std::vector<Bounds> bounds_;
    std::vector<MD5JointTransform> baseFrame_;
    std::vector<float> packed_;
    std::vector<MD5JointTransform> unpacked_;
};

} // namespace zk::engine
