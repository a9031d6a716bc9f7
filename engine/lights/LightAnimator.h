#pragma once
// Colour animations of local lights (the light action command): blink, fade
// in or out, fire flicker, pulse and rainbow. Each is sampled with the frame
// time in seconds by the light manager on the frame thread.
//
// Periods and durations come from action text. A period or duration that is
// zero, negative or not a number would make every sample NaN, so such an
// animation holds one steady colour instead (see each class).

#include <functional>

namespace zk::engine {

class LightAnimator {
public:
    explicit LightAnimator(double startTime) : startTime_(startTime) {}
    virtual ~LightAnimator() = default;
    LightAnimator(const LightAnimator&) = delete;
    LightAnimator& operator=(const LightAnimator&) = delete;

    // Writes red, green and blue for time t (seconds). The base is white.
    virtual void getColor(double t, float* rgb);
    // True when the output is a hue rather than a brightness factor.
    virtual bool affectsColor() const { return false; }

    double getStartTime() const { return startTime_; }

protected:
    // fmod((t - start) / period, 1), keeping the sign of t - start. False
    // when the period is not positive or the phase is not finite.
    bool phase(double t, double period, double& out) const;

    double startTime_;
};

// On for the second half of each period, off for the first. A bad period
// keeps the light on.
class BlinkLightAnimator final : public LightAnimator {
public:
    BlinkLightAnimator(double startTime, double period) : LightAnimator(startTime), period_(period) {}
    void getColor(double t, float* rgb) override;

private:
    double period_;
};

// From `from` to `to` over `duration`, once (held at `to` after) or in a
// loop. Before the start the value runs on past `from`. A bad duration
// gives `to` at once.
class FadeLightAnimator final : public LightAnimator {
public:
    FadeLightAnimator(double startTime, double duration, float from, float to, bool loop)
        : LightAnimator(startTime), duration_(duration), from_(from), to_(to), loop_(loop)
    {
    }
    void getColor(double t, float* rgb) override;

private:
    double duration_;
    float from_;
    float to_;
    bool loop_;
};

// Flicker: jumps to a random level between 0.8 and 1, brightens by 0.5 per
// second, and jumps again after a random time of at most 0.4 seconds. Each
// jump moves the start time to the jump.
class FireLightAnimator final : public LightAnimator {
public:
    // Pseudo-random numbers in [0, 1]; the default is the C library's rand.
    using RandomSource = std::function<double()>;

    explicit FireLightAnimator(double startTime);
    FireLightAnimator(double startTime, RandomSource random);
    void getColor(double t, float* rgb) override;

    static double cLibraryRandom();

private:
    RandomSource random_;
    double nextChange_ = 0.0;
    double level_ = 0.0;
};

// A triangle wave from 0 up to 1 at half the period and back. A bad period
// keeps the light at full brightness.
class PulseLightAnimator final : public LightAnimator {
public:
    PulseLightAnimator(double startTime, double period) : LightAnimator(startTime), period_(period) {}
    void getColor(double t, float* rgb) override;

private:
    double period_;
};

// Runs round the hue wheel once per period, starting at red. Negative times
// and a bad period give red.
class RainbowLightAnimator final : public LightAnimator {
public:
    RainbowLightAnimator(double startTime, double period) : LightAnimator(startTime), period_(period) {}
    void getColor(double t, float* rgb) override;
    bool affectsColor() const override { return true; }

    // The same wheel for a hue in degrees (0 red, 120 green, 240 blue).
    static void hueToRgb(double hueDegrees, float* rgb);

private:
    // Position on the wheel in sixths: 0 red, 2 green, 4 blue.
    static void wheel(double sixths, float* rgb);

    double period_;
};

} // namespace zk::engine
