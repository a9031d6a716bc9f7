// Keeps the sound libraries' own messages off the terminal. OpenAL Soft, and
// ALSA under its ALSA back end, write to standard error themselves: on a
// machine without a sound device every device opened gave nine such lines.
// ALSA's messages go to the log as debug lines; OpenAL Soft's are turned off
// (this version of it has no way to hand them over) unless the user set
// ALSOFT_LOGLEVEL.
//
// Threads: any; the first call does the work, and must come before OpenAL
// opens its first device (OpenAL Soft reads its settings then).
#pragma once

namespace zkaudio::openal {

void routeSoundLibraryMessages();

} // namespace zkaudio::openal
