// The user's own preferences applied to the world session: view distances,
// mouse look, walking style, avatar type, diagnostics and sound. Main
// thread; sound in the frame (from the audio-task queue).

#include "world/World.h"

#include <algorithm>

#include "engine/debugtext/DebugTextRenderer.h"
#include "engine/input/MouseInputFilter.h"
#include "foundation/ConfigFile.h"
#include "objects/ActionInterpreter.h"

namespace {

constexpr float kTenthsPerUnit = 0.1f;
constexpr int kMaxVolume = 100;

} // namespace

World::SoundSettings World::readSoundSettings(const ConfigFile& file)
{
    SoundSettings settings;
    settings.enabled = file.getBool("sound", true);
    settings.driver = file.getString("audio_driver", "openal");
    settings.volume = file.getInteger("volume", kMaxVolume);
    return settings;
}

World::MouseFilterSettings World::readMouseFilterSettings(const ConfigFile& file)
{
    MouseFilterSettings settings;
    settings.enabled = file.getBool("mouse_filter", true);
    // A count below one (a hand-edited file) counts as one.
    settings.samples = static_cast<unsigned long>(std::max(1, file.getInteger("mouse_filter_samples", 10)));
    settings.weightMultiplier = file.getFloat("mouse_filter_weight_multiplier", 0.5f);
    settings.maxSampleAge = file.getInteger("mouse_filter_max_sample_age", 100);
    return settings;
}

void World::reloadSettings(ConfigFile* file)
{
    if (!file)
        return;
    oldWalkingSpeed_ = file->getBool("old_walking_speed", false);
    avatarType_ = file->getInteger("avatar", 0);
    minViewDistance_ = static_cast<float>(file->getInteger("minviewdistance", 60)) * kTenthsPerUnit;
    maxViewDistance_ = static_cast<float>(file->getInteger("maxviewdistance", 200)) * kTenthsPerUnit;
    showPerformanceIndicators_ = file->getBool("show_performance_indicators", false);
    autoViewDistanceMinFps_ = file->getInteger("auto_view_distance_min_fps", 25);
    autoViewDistanceMaxFps_ = file->getInteger("auto_view_distance_max_fps", 30);

    // Always the process-wide preferences, whatever file was given.
    const int visibility = ConfigFile::standardConfig()->getInteger("visibility", 0);
    if (visibility >= 1) {
        targetViewDistance_ = static_cast<float>(visibility) / 10.0f;
        fixedVisibility_ = true;
    } else {
        fixedVisibility_ = false;
    }

    // The values travel with the task: the file need not outlive it.
    const SoundSettings sound = readSoundSettings(*file);
    runOnAudioThread([this, sound] {
        if (!closing_)
            applySoundSettings(sound);
    });

    mouseSpeed_ = file->getFloat("mouse_speed", static_cast<float>(kDefaultMouseSpeed));
    const MouseFilterSettings filter = readMouseFilterSettings(*file);
    if (filter.enabled) {
        mouseFilter_->setSampleCount(filter.samples);
        mouseFilter_->setWeightMultiplier(filter.weightMultiplier);
        mouseFilter_->setMaxSampleAge(filter.maxSampleAge);
    } else {
        mouseFilter_->setSampleCount(1);
    }

    if (file->getBool("show_debug_text", false)) {
        if (!debugText_ && device_)
            debugText_ = std::make_unique<zkengine::DebugTextRenderer>(device_);
    } else {
        debugText_.reset();
    }
    zkobjects::ActionInterpreter::setAllowMaterialCommand(file->getBool("allow_material_command", false));
    if (device_)
        device_->applySettings(file);
}

void World::applySoundSettings(ConfigFile& file)
{
    applySoundSettings(readSoundSettings(file));
}

void World::applySoundSettings(const SoundSettings& settings)
{
    if (!settings.enabled) {
        if (audioDevice_)
            audioDevice_->setGain(0.0);
        return;
    }
    // A negative volume would hand the device a negative gain.
    const double gain = std::clamp(settings.volume, 0, kMaxVolume) / static_cast<double>(kMaxVolume);
    if (audioDevice_) {
        audioDevice_->setGain(gain);
        return;
    }
    std::unique_ptr<zkaudio::IAudioDevice, AudioDeviceRelease> device(zkaudio::createDevice(settings.driver.c_str()));
    if (!device || !device->initialize())
        return; // a silent world; the next application tries again
    device->setGain(gain);
    audioDevice_ = std::move(device);
    audioDeviceView_.store(audioDevice_.get());
}

void World::setAvatar(int type)
{
    ConfigFile* preferences = ConfigFile::standardConfig();
    preferences->setInteger("avatar", type);
    preferences->writeToFile();
    avatarType_ = type;
    rebuildOwnAvatar();
}
