/*
 * Holds page requests in a queue and opens them in batches. request() only appends to waiting_;
 * update() drops expired pages, sorts the rest by distance and moves those that fit into live_,
 * with livePixels_ as the running total. Nothing opens until update() is called.
 */
#include "objects/WebPageBudget.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "foundation/Log.h"

namespace zkobjects {

void WebPageBudget::request(std::weak_ptr<const void> page, std::uint64_t pixels, const glm::dvec3& position,
                            std::string url, Opener open)
{
    ZKMutex::Lock lock(mutex_);
    waiting_.push_back(Page{std::move(page), pixels, position, std::move(url), std::move(open), false});
}

std::size_t WebPageBudget::update(const glm::dvec3& viewer)
{
    std::vector<Opener> opening;
    {
        ZKMutex::Lock lock(mutex_);
        const auto closed = [](const Page& page) { return page.page.expired(); };
        for (const Page& page : live_)
            if (closed(page))
                livePixels_ -= page.pixels;
        std::erase_if(live_, closed);
        std::erase_if(waiting_, closed);
        if (waiting_.empty())
            return 0;

        const auto distance = [&viewer](const Page& page) { return glm::length(page.position - viewer); };
        // The stable sort keeps equally distant pages in their earlier order.
        std::stable_sort(waiting_.begin(), waiting_.end(),
                         [&](const Page& a, const Page& b) { return distance(a) < distance(b); });
        auto next = waiting_.begin();
        for (; next != waiting_.end(); ++next) {
            // With the default limits of 4 pages and 12,582,912 pixels, a third page of 4,194,304
            // pixels just fits and a fourth stops the loop. Stopping here keeps a smaller, farther
            // page from overtaking.
            if (live_.size() >= limits_.pages || livePixels_ + next->pixels > limits_.pixels)
                break;
            livePixels_ += next->pixels;
            // Taken out before the page moves to live_, so the live entry keeps no opener.
            opening.push_back(std::move(next->open));
            live_.push_back(std::move(*next));
        }
        waiting_.erase(waiting_.begin(), next);
        for (Page& page : waiting_) {
            if (page.refusalSaid)
                continue;
            page.refusalSaid = true;
            LOG_WARNING("Web: page %s waits: the world's pages are at their limit (%zu pages, %llu pixels "
                        "live of %zu and %llu)\n",
                        page.url.c_str(), live_.size(), static_cast<unsigned long long>(livePixels_),
                        limits_.pages, static_cast<unsigned long long>(limits_.pixels));
        }
    }
    // Run after the lock is released, so an opener may itself call request().
    for (Opener& open : opening)
        if (open)
            open();
    return opening.size();
}

std::size_t WebPageBudget::livePages() const
{
    ZKMutex::Lock lock(mutex_);
    return live_.size();
}

std::uint64_t WebPageBudget::livePixels() const
{
    ZKMutex::Lock lock(mutex_);
    return livePixels_;
}

std::size_t WebPageBudget::waitingPages() const
{
    ZKMutex::Lock lock(mutex_);
    return waiting_.size();
}

} // namespace zkobjects
