#pragma once
// Plays one SEQ animation on a model object with an RWX model (the "seq"
// action command): the SEQ archive is fetched from the world's seqs folder,
// and when it arrives the object's RWX model (plain or already animated) is
// replaced by an animated copy that owns a player of the SEQ. The copy draws
// the same model data, so the object's collision body, radius and transform
// stay as they are; the previous model goes to the frame thread. A later
// call replaces the animation the same way. Objects without an RWX model
// drop the animation.
//
// Threads: any thread asks (the action's thread); the arrival runs on a
// loader thread and swaps the model under the object's mutex().

#include <string>

namespace zkobjects {

class StandardObject;

// holdSeconds: where the animation stops (negative: no hold). Does nothing
// when the object is no longer held by a shared pointer.
void setSeq(StandardObject& object, const std::string& name, bool loop, bool keepRootTranslation, float holdSeconds);

// Loader thread: the SEQ in the downloaded archive (first entry, ending
// "seq" in any case) on the object's RWX model. False when nothing changed.
bool applySeqArchive(StandardObject& object, const std::string& localPath, bool loop, bool keepRootTranslation,
                     float holdSeconds);

} // namespace zkobjects
