#include "objects/labels/LabelRasteriser.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "foundation/ConfigFile.h"
#include "objectpath/textures/SignTexture.h"
#include "objects/labels/TextObject.h"

namespace zkobjects {

namespace {

// Below the main loop and the frames, which wait for nothing it does.
constexpr int kNiceness = 5;

} // namespace

LabelRasteriser::~LabelRasteriser()
{
    stop();
}

void LabelRasteriser::rasterise(Request request)
{
    std::lock_guard lock(mutex_);
    if (stopped_)
        return;
    requests_.push_back(std::move(request));
    if (!thread_.joinable())
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "labels");
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceness);
            work();
        });
    changed_.notify_all();
}

void LabelRasteriser::stop()
{
    std::deque<Request> dropped; // their callbacks go outside the lock
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(requests_);
        thread.swap(thread_);
        changed_.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

void LabelRasteriser::waitIdle()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return (requests_.empty() && !busy_) || stopped_; });
}

std::uint64_t LabelRasteriser::rasterised() const
{
    std::lock_guard lock(mutex_);
    return rasterised_;
}

void LabelRasteriser::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopped_ || !requests_.empty(); });
        if (stopped_)
            return;
        Request request = std::move(requests_.front());
        requests_.pop_front();
        busy_ = true;
        lock.unlock();
        bool drawn = false;
        if (!request.wanted || request.wanted()) {
            // The preferences as they are now, as when a label was made on
            // the owner's thread.
            std::unique_ptr<CSignTexture> texture = TextObject::labelTexture(
                request.text, request.alignment, request.shown, *ConfigFile::standardConfig());
            drawn = true;
            if (request.done)
                request.done(std::move(texture));
        }
        request = Request(); // the callbacks' captures go before the next wait
        lock.lock();
        rasterised_ += drawn ? 1 : 0;
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace zkobjects
