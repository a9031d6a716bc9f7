#pragma once
// The village views of the world benchmarks: a world seen from above a
// point at several heights, every pitch of the menu's 10 degree steps and
// every camera mode, as a user who teleports there and looks down sees it;
// the longest frame per height, a watchdog that reports a frame still
// running past a limit, and the counters of a diagnostic shader folder
// (make_loop_counter_shaders.py). Render thread, with the device's context
// current.

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <time.h>

#include <glm/glm.hpp>

#include "engine/scene/Scene.h"
#include "world/World.h"

namespace zkbench::views {

inline constexpr int kWidth = 1280;
inline constexpr int kHeight = 800;
inline constexpr double kHeights[] = {2.0, 5.0, 10.0, 20.0, 40.0, 80.0};
inline constexpr int kPitchStep = 10;
inline constexpr int kCameraModes = 3;
inline constexpr int kFramesPerView = 2;
inline constexpr double kReportSeconds = 20.0;
inline constexpr int kVisibilityTenths = 1200;
// Set: the benchmark runs the views instead of its own runs.
inline constexpr const char* kVariable = "QUELORA_VILLAGE_VIEWS";

inline double envNumber(const char* name, double fallback)
{
    const char* value = std::getenv(name);
    return value ? std::strtod(value, nullptr) : fallback;
}

// Reports, on standard error, a frame that runs past the limit.
class FrameWatchdog {
public:
    explicit FrameWatchdog(double limitSeconds) : limit_(limitSeconds), thread_([this] { watch(); }) {}
    ~FrameWatchdog()
    {
        stop_ = true;
        thread_.join();
    }
    void begin(std::string what)
    {
        std::lock_guard lock(mutex_);
        what_ = std::move(what);
        start_ = std::chrono::steady_clock::now();
        running_ = true;
        reported_ = false;
    }
    void end()
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }

private:
    void watch()
    {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard lock(mutex_);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            if (running_ && !reported_ && seconds > limit_) {
                std::fprintf(stderr, "slow frame (%.1f s and running): %s\n", seconds, what_.c_str());
                reported_ = true;
            }
        }
    }
    double limit_;
    std::mutex mutex_;
    std::string what_;
    std::chrono::steady_clock::time_point start_;
    bool running_ = false;
    bool reported_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The counters of a diagnostic shader folder (make_loop_counter_shaders.py)
// at binding 7, cleared before each frame; the largest of each over the
// frames read.
class LoopCounters {
public:
    static constexpr int kCount = 6;
    LoopCounters()
    {
        glGenBuffers(1, &buffer_);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer_);
        glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint) * kCount, nullptr, GL_DYNAMIC_READ);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kBinding, buffer_);
    }
    ~LoopCounters() { glDeleteBuffers(1, &buffer_); }
    LoopCounters(const LoopCounters&) = delete;
    LoopCounters& operator=(const LoopCounters&) = delete;

    void clear()
    {
        const GLuint zero[kCount] = {};
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer_);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof zero, zero);
    }
    void read(GLuint (&most)[kCount])
    {
        GLuint values[kCount] = {};
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer_);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof values, values);
        for (int k = 0; k < kCount; ++k)
            most[k] = std::max(most[k], values[k]);
    }

private:
    static constexpr GLuint kBinding = 7;
    GLuint buffer_ = 0;
};

// One scene seen from one height: its longest frame and where it was.
struct HeightResult {
    double worstMs = 0.0;
    double totalMs = 0.0;
    int frames = 0;
    int worstPitch = 0;
    int worstCamera = 0;
    size_t worstDrawn = 0;
    size_t worstLights = 0;
    float worstView = 0.0f;
    GLuint counters[LoopCounters::kCount] = {};
};

// The processor time of every thread of this process (llvmpipe's and
// lavapipe's rasteriser threads too): unlike the frame's time, it hardly
// depends on what else the machine runs.
inline double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

inline HeightResult viewFromHeight(World& w, const glm::dvec3& middle, double above,
                                   const std::function<void()>& drawFrame, const char* sceneName,
                                   FrameWatchdog& watchdog, LoopCounters* counters)
{
    HeightResult result;
    // Slow frames shorten the view; each height starts with the full one
    // (the setting applies when it changes).
    w.setWorldSettings({{"override_visibility", std::to_string(kVisibilityTenths + static_cast<int>(above))}});
    const glm::vec3 feet(middle + glm::dvec3(0.0, above, 0.0));
    for (int camera = 0; camera < kCameraModes; ++camera) {
        w.setCameraMode(camera);
        for (int pitch = 0; pitch <= 90; pitch += kPitchStep) {
            w.setViewRotation(static_cast<float>(pitch), 0.0f);
            for (int frame = 0; frame < kFramesPerView; ++frame) {
                char what[160];
                std::snprintf(what, sizeof what, "%s at %.0f m, pitch %d, camera %d", sceneName, above, pitch, camera);
                if (counters)
                    counters->clear();
                w.warpAvatar(feet); // held there: the world may have gravity
                watchdog.begin(what);
                // Processor time of all the process's threads (llvmpipe's
                // too): a loaded machine disturbs it less than wall time.
                const double start = processCpuMs();
                drawFrame();
                const double ms = processCpuMs() - start;
                watchdog.end();
                if (counters)
                    counters->read(result.counters);
                result.totalMs += ms;
                ++result.frames;
                if (ms <= result.worstMs)
                    continue;
                result.worstMs = ms;
                result.worstPitch = pitch;
                result.worstCamera = camera;
                result.worstDrawn = 0;
                for (int layer = 0; layer < zk::kSceneLayerCount; ++layer)
                    result.worstDrawn += w.scene()->prepared(static_cast<zk::SceneLayer>(layer)).size();
                result.worstLights = w.frameLights().size();
                result.worstView = w.viewDistance();
            }
        }
    }
    return result;
}

inline void printHeader(int width, int height)
{
    std::printf("Village views at %dx%d: the longest frame (drawn and finished, processor time of the whole\n"
                "process) per scene and height,\n"
                "its pitch, camera, objects drawn, lamps and view distance; mean frame time\n"
                "%-20s%7s%12s%7s%7s%7s%7s%7s%10s\n",
                width, height, "scene", "height", "max cpu ms", "pitch", "camera", "drawn", "lamps", "view",
                "mean cpu");
}

inline void printRow(const char* scene, double above, const HeightResult& r, bool counters)
{
    std::printf("%-20s%7.0f%12.1f%7d%7d%7zu%7zu%7.0f%10.1f", scene, above, r.worstMs, r.worstPitch, r.worstCamera,
                r.worstDrawn, r.worstLights, r.worstView, r.totalMs / r.frames);
    if (counters)
        std::printf("  loop: most %u, all %u; NaN depth %u; clustered %u; record %08x; past grid %u", r.counters[0],
                    r.counters[1], r.counters[2], r.counters[3], r.counters[4], r.counters[5]);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace zkbench::views
