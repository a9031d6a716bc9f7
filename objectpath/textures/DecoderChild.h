#pragma once
// BMP, TIFF, TGA and PNM decoded by gdk-pixbuf in a short-lived process of
// ours, the decoder program (quelora-image-decoder): some of gdk-pixbuf's
// loaders decode past a refused size or allocate gigabytes from a header,
// and a world may serve any bytes. The program limits its own address
// space and processor time (DecoderLimits.h) before it reads the file;
// this side waits for it no longer than the wall-clock limit and kills it
// then. It runs as the leader of a process group of its own, killed as a
// whole when it ends; its reply ends with it, whoever else holds the pipe.
// A loader that crashes, loops, allocates without bound or starts other
// processes costs that one texture and an error line. Runs on the calling (loader) thread; the
// program is started with posix_spawn, never a bare fork of this
// multithreaded process.

#include "objectpath/textures/DecodedImage.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zk::imagedecoder {

inline constexpr const char* kDecoderProgramName = "quelora-image-decoder";

struct DecoderChildOptions {
    std::string program;                 // the decoder program's path; empty when not found
    std::chrono::milliseconds wallClock; // from the start to the last byte of its reply

    // The program beside this one (build tree) or under libexec (installed),
    // with the standard wall-clock limit.
    static DecoderChildOptions standard();
};

// Decodes data (a file of a kind pixbufModuleFor names) in a decoder
// process. On failure returns false with the reason: the program's own,
// or how it ended (a signal, its time up, no reply); out is then empty, no
// size from the reply taken over. fileArgument names the file in messages.
bool decodeInChild(const DecoderChildOptions& options, const std::uint8_t* data, std::size_t size,
                   const std::string& fileArgument, DecodedImage& out, std::string& error);

} // namespace zk::imagedecoder
