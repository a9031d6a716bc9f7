#pragma once
// Object sounds: the one sound a standard object can carry (the "sound" and
// "noise" action commands). The sound file comes through the world's object
// path; WAV files play from a static buffer (a stereo file heard at the
// object becomes two mono buffers, one per speaker), Ogg Vorbis, Opus and
// MP3 files stream. A positional sound is heard at the object, or at two
// named speaker objects of its owner, and objects that name the same sound
// channel share one emitter through the world's sound manager. A new sound
// replaces the one playing once it is ready; the object's load and its end
// stop it.
//
// Requests are numbered per object: a sound that arrives after a newer
// request (another sound, or a stop) is dropped, so the last sound asked
// for is the one heard, whatever order the downloads end in.
//
// A sound file inside an archive is extracted (at most kMaxStreamedEntryBytes
// for streamed formats, into a file that exists only while the stream opens
// it) so that the decoder reads the sound, not the archive.
//
// Threads: setObjectSound, stopObjectSound and setObjectSoundGain on the
// action's thread (any); the download completes on a loader thread, which
// reads files and queues a task; every emitter is made, placed, started and
// released in audio tasks, which the world runs on the frame thread.

#include <cstdint>
#include <memory>
#include <string>

#include <glm/vec3.hpp>

#include "audio/AudioInterfaces.h"
#include "objects/commands/SoundSettings.h"
#include "objects/sounds/ObjectSoundSlot.h"

namespace zkobjects {

class StandardObject;
class StandardObjectServices;

// Fetches the sound and plays it at the object once it is ready. Throws
// std::bad_weak_ptr when the object is not held by a shared pointer.
void setObjectSound(StandardObject& object, const SoundSettings& settings);
// Stops the object's sound (and a sound still on its way).
void stopObjectSound(StandardObject& object);
// Changes the volume of the playing sound; nothing while none plays.
// Throws std::bad_weak_ptr when the object is not held by a shared pointer.
void setObjectSoundGain(StandardObject& object, double gain);

// The shared sounds of a world (frame thread, in audio tasks). An instance
// of the channel's shared sound, made from `emitter` when the channel has
// none; `emitter` is released when it is not needed. Empty (emitter and
// sources staying the caller's) when the world has no sound manager. The
// instance owns left and right.
ObjectSoundSlot::EmitterPtr createOrAttachMultiEmitter(StandardObjectServices& services, const std::string& sound,
                                                       const std::string& channel, zkaudio::IEmitter* emitter,
                                                       zkaudio::IPositionSource* left, zkaudio::IPositionSource* right);
// Joins the shared sound of the empty channel when there is one.
ObjectSoundSlot::EmitterPtr tryAttachMultiEmitter(StandardObjectServices& services, const std::string& sound,
                                                  zkaudio::IPositionSource* left, zkaudio::IPositionSource* right);
// Once per simulation step with the listener and the time in seconds.
void updateMultiEmitters(StandardObjectServices& services, const glm::vec3& listener, double time);

// Streamed sound entries of archives inflate to at most this many bytes.
constexpr std::uint64_t kMaxStreamedEntryBytes = 64ull << 20;

} // namespace zkobjects
