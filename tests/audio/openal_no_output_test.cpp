// A machine without a usable audio output: the device says so and leaves
// nothing behind.
#include "audio/AudioInterfaces.h"

#include "tests/audio/AudioTestSupport.h"

#include <AL/alc.h>

namespace {

const bool kConfigured = [] {
    audiotest::useOpenALSoft("no-such-driver", "");
    return true;
}();

TEST(NoAudioOutput, InitializeFailsQuietlyAndLeavesNoContext)
{
    ASSERT_TRUE(kConfigured);
    std::unique_ptr<zkaudio::IAudioDevice, zkaudio::Deleter> device(zkaudio::createDevice("openal"));
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->initialize());
    // Whatever a caller still does with it is harmless.
    device->update();
    device->setGain(0.5);
    EXPECT_EQ(device->createStaticBuffer(4, "abcd", zkaudio::Mono16, 22050), nullptr);
    device.reset();
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

} // namespace
