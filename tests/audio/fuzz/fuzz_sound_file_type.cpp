// libFuzzer target: choosing how to play a downloaded sound file. The input
// is the file (named like a WAV download); as an archive its first entry's
// name decides, and a WAV entry is extracted and read as a sound command
// would read it.
#include "audio/SoundFile.h"
#include "audio/WavLoader.h"
#include "tests/support/FuzzInputFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::FuzzInputFile file("sound.wav");
    if (!file.write(data, size))
        return 0;
    for (const char* password : {"", "secret"}) {
        zkaudio::SoundFileChoice choice = zkaudio::chooseSoundFile(file.path(), password);
        if ((choice.type == zkaudio::SoundFileType::Wav) != static_cast<bool>(choice.wav))
            __builtin_trap(); // a WAV choice always comes with its bytes, and only it
        if (choice.wav) {
            zkaudio::WavLoader loader;
            if (loader.read(*choice.wav))
                (void)loader.format().validatePCM();
        }
    }
    return 0;
}
