#pragma once
// Draws the text of labels (avatar names and chat bubbles) into sign
// textures on a thread of its own, so that neither the main loop, where
// names and chat lines arrive, nor the frame, where labels are drawn, waits
// for the text to be laid out and drawn. One per world (its object
// services); the thread starts with the first request and runs below the
// main loop's priority.
//
// Just before it draws a request, the thread asks the requester whether the
// text is still wanted: a label whose owner has gone, or that has been asked
// for another text since, costs nothing. Requests are drawn in the order
// they came.
//
// Threads: every member from any thread. A request's `wanted` and `done` run
// on the rasteriser's thread without its lock held.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CSignTexture;

namespace zkobjects {

class LabelRasteriser {
public:
    struct Request {
        std::string text; // as TextObject::labelText gives it
        int alignment = 0;
        bool shown = false; // a shown name: badges drawn as boxes
        // Still to be drawn? Null: always.
        std::function<bool()> wanted;
        // The texture, its pixels generated (nothing uploaded).
        std::function<void(std::unique_ptr<CSignTexture>)> done;
    };

    LabelRasteriser() = default;
    // stop().
    ~LabelRasteriser();
    LabelRasteriser(const LabelRasteriser&) = delete;
    LabelRasteriser& operator=(const LabelRasteriser&) = delete;

    // Queues the request (dropped once stopped).
    void rasterise(Request request);
    // Finishes the drawing under way, drops the requests still queued and
    // joins the thread; later requests are dropped.
    void stop();
    // Blocks until every request queued so far has been drawn or dropped
    // (for tests and benchmarks that wait for the labels to be ready).
    void waitIdle();
    // Texts drawn so far; requests no longer wanted are not counted.
    std::uint64_t rasterised() const;

private:
    void work(); // the rasteriser's thread

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> requests_;
    bool busy_ = false;
    bool stopped_ = false;
    std::uint64_t rasterised_ = 0;
    std::thread thread_;
};

} // namespace zkobjects
