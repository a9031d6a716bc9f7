// Owning holders of OpenAL source and buffer names: the names are deleted
// when the holder goes, so no path leaks a voice or a buffer.
#pragma once

#include <AL/al.h>

#include <cstddef>
#include <vector>

namespace zkaudio::openal {

// Sources of one emitter (at most two). Deleting stops them first.
class AlSources {
public:
    AlSources() = default;
    ~AlSources() { reset(); }
    AlSources(const AlSources&) = delete;
    AlSources& operator=(const AlSources&) = delete;

    // Generates count sources. False, with none held, when OpenAL has no
    // free source (AL_OUT_OF_MEMORY); other OpenAL errors are thrown.
    bool generate(int count);
    // Stops and deletes the sources; OpenAL errors are discarded.
    void reset();

    int count() const { return count_; }
    const ALuint* names() const { return names_; }
    ALuint operator[](int index) const { return names_[index]; }

private:
    ALuint names_[2] = {0, 0};
    int count_ = 0;
};

// A set of buffer names generated together.
class AlBuffers {
public:
    AlBuffers() = default;
    ~AlBuffers() { reset(); }
    AlBuffers(const AlBuffers&) = delete;
    AlBuffers& operator=(const AlBuffers&) = delete;

    // Generates count buffers; an OpenAL error is thrown.
    void generate(int count);
    // Deletes the buffers (they must no longer be attached to a source);
    // OpenAL errors are discarded.
    void reset();

    std::size_t size() const { return names_.size(); }
    ALuint operator[](std::size_t index) const { return names_[index]; }

private:
    std::vector<ALuint> names_;
};

} // namespace zkaudio::openal
