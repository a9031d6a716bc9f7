// A machine without a sound device: the log says so once, however often a
// device is opened, and the sound libraries' own messages reach the terminal
// only through the log (ALSA's as debug lines, OpenAL Soft's not at all).
//
// ALSA is given a configuration of its own with no device in it, so that
// OpenAL Soft's ALSA back end fails the same way on every machine.
#include "audio/AudioInterfaces.h"
#include "foundation/Log.h"

#include "tests/audio/AudioTestSupport.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

const bool kConfigured = [] {
    audiotest::useOpenALSoft("alsa", "");
    const std::filesystem::path alsa = audiotest::makeTempDir("alsa");
    audiotest::writeFile(alsa / "asound.conf", "");
    setenv("ALSA_CONFIG_PATH", (alsa / "asound.conf").c_str(), 1);
    unsetenv("ALSOFT_LOGLEVEL");
    return true;
}();

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Opens a device `times` times and returns what reached standard error.
std::string openDevices(int times)
{
    testing::internal::CaptureStderr();
    for (int i = 0; i < times; ++i) {
        std::unique_ptr<zkaudio::IAudioDevice, zkaudio::Deleter> device(zkaudio::createDevice("openal"));
        EXPECT_FALSE(device && device->initialize());
    }
    return testing::internal::GetCapturedStderr();
}

TEST(NoSoundDevice, SaidOnceAndTheLibrariesSpeakOnlyThroughTheLog)
{
    ASSERT_TRUE(kConfigured);
    constexpr const char* kNoDevice = "audio: no sound device";
    {
        const zk::log::ScopedThreshold everything(zk::log::Level::Debug);
        const std::vector<std::string> said = lines(openDevices(2));
        int noDevice = 0;
        int fromAlsa = 0;
        for (const std::string& line : said) {
            EXPECT_TRUE(line.rfind("audio: ", 0) == 0) << "not a line of the log: " << line;
            noDevice += line.rfind(kNoDevice, 0) == 0 ? 1 : 0;
            fromAlsa += line.rfind("audio: ALSA: ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(noDevice, 1);
        EXPECT_GE(fromAlsa, 2) << "ALSA's complaint about each open, as a debug line";
    }
    // At the default level: nothing more, not even the "no sound device" line again.
    const zk::log::ScopedThreshold usual(zk::log::kDefaultLevel);
    EXPECT_EQ(openDevices(2), "");
}

} // namespace
