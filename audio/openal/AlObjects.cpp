/*
 * Generates and deletes OpenAL names for their holders. Old names are released first, and pending
 * errors are cleared so that the check afterwards sees only the generating call.
 */
#include "audio/openal/AlObjects.h"

#include "audio/openal/AlError.h"

namespace zkaudio::openal {

// count must not exceed 2, the size of names_.
bool AlSources::generate(int count)
{
    reset();
    clearAlError();
    alGenSources(count, names_);
    const ALenum error = alGetError();
    if (error == AL_OUT_OF_MEMORY) {
        names_[0] = names_[1] = 0;
        return false;
    }
    if (error != AL_NO_ERROR) {
        names_[0] = names_[1] = 0;
        reportAlError(error);
    }
    // Set only on success, so reset() never deletes names that were not generated.
    count_ = count;
    return true;
}

void AlSources::reset()
{
    if (count_ > 0) {
        alSourceStopv(count_, names_);
        alDeleteSources(count_, names_);
        clearAlError();
    }
    names_[0] = names_[1] = 0;
    count_ = 0;
}

void AlBuffers::generate(int count)
{
    reset();
    clearAlError();
    // A local list, so that names_ stays empty if the check throws.
    std::vector<ALuint> names(static_cast<std::size_t>(count), 0);
    alGenBuffers(count, names.data());
    checkAlError();
    names_ = std::move(names);
}

void AlBuffers::reset()
{
    if (!names_.empty()) {
        alDeleteBuffers(static_cast<ALsizei>(names_.size()), names_.data());
        clearAlError();
    }
    names_.clear();
}

} // namespace zkaudio::openal
