// The demo village's avatars: an avatar list naming two animated RWX
// avatars (jointed figures whose clumps carry joint tags), their SEQ
// animations (idle, wave, walk and run, written as key frames by this
// code) and the plain figure shown before the list arrives.
//
// Threads: plain functions without shared state.
#pragma once

#include <string>
#include <vector>

namespace quelora::testserver::demo {

// Writes avatars/avatars.yml, avatars/cy.zip, the avatars' models below
// models/ and their animations below seqs/ (folders made when missing).
// Throws std::runtime_error when a file cannot be written.
void writeAvatars(const std::string& folder);

// The names the avatar list offers, in its order.
std::vector<std::string> demoAvatarNames();

} // namespace quelora::testserver::demo
