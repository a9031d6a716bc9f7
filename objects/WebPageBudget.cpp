#include "objects/WebPageBudget.h"

#include <algorithm>
#include <utility>

#include "foundation/Log.h"

namespace zkobjects {

void WebPageBudget::request(std::weak_ptr<const void> page, std::uint64_t pixels, const glm::dvec3& position,
                            std::string url, Opener open)
{
    ZKMutex::Lock lock(mutex_);
    incoming_.push_back(Page{std::move(page), pixels, position, std::move(url), std::move(open), false, false});
}

bool WebPageBudget::closedLocked(std::size_t index)
{
    return waiting_[index].gone || waiting_[index].page.expired();
}

void WebPageBudget::removeLocked(std::size_t index)
{
    Page& page = waiting_[index];
    if (!page.gone) {
        page.gone = true;
        page.open = nullptr;
        page.page.reset();
        ++holes_;
    }
    if (index == nearest_)
        nearest_ = kNone;
}

void WebPageBudget::admitLocked(const glm::dvec3& viewer)
{
    for (Page& page : incoming_) {
        smallestWaiting_ = std::min(smallestWaiting_, page.pixels);
        waiting_.push_back(std::move(page));
        // The nearest known stays the nearest unless a new page is nearer.
        if (nearest_ != kNone &&
            glm::length(waiting_.back().position - viewer) < glm::length(waiting_[nearest_].position - viewer))
            nearest_ = waiting_.size() - 1;
    }
    incoming_.clear();
}

void WebPageBudget::sweepLocked()
{
    for (std::size_t checked = 0; checked < kSweepPerFrame && !waiting_.empty(); ++checked) {
        if (sweepAt_ >= waiting_.size())
            sweepAt_ = 0;
        if (!waiting_[sweepAt_].gone && waiting_[sweepAt_].page.expired())
            removeLocked(sweepAt_);
        ++sweepAt_;
    }
    // Closing the holes costs a pass, paid for by the removals that made
    // them.
    if (holes_ > kSweepPerFrame && holes_ * 2 > waiting_.size()) {
        std::size_t kept = 0;
        std::size_t nearest = kNone;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            if (waiting_[i].gone)
                continue;
            if (i == nearest_)
                nearest = kept;
            if (kept != i)
                waiting_[kept] = std::move(waiting_[i]);
            ++kept;
        }
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(kept), waiting_.end());
        nearest_ = nearest;
        holes_ = 0;
        sweepAt_ = 0;
    }
}

void WebPageBudget::rescanLocked(const glm::dvec3& viewer)
{
    std::size_t kept = 0;
    std::size_t nearest = kNone;
    double nearestDistance = 0.0;
    std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        Page& page = waiting_[i];
        if (page.gone || page.page.expired())
            continue;
        const double distance = glm::length(page.position - viewer);
        // Of equally near pages the first asked opens first.
        if (nearest == kNone || distance < nearestDistance) {
            nearest = kept;
            nearestDistance = distance;
        }
        smallest = std::min(smallest, page.pixels);
        if (kept != i)
            waiting_[kept] = std::move(page);
        ++kept;
    }
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(kept), waiting_.end());
    holes_ = 0;
    sweepAt_ = 0;
    nearest_ = nearest;
    smallestWaiting_ = smallest;
    scanViewer_ = viewer;
}

void WebPageBudget::sayWaitingLocked()
{
    // The pages asked for since the last frame are the last ones not yet
    // said (the order asked is kept); the older ones have been said.
    for (std::size_t i = waiting_.size(); i > 0 && !waiting_[i - 1].said; --i) {
        Page& page = waiting_[i - 1];
        page.said = true;
        if (page.gone || page.page.expired())
            continue;
        LOG_WARNING("Web: page %s waits: the world's pages are at their limit (%zu pages, %llu pixels "
                    "live of %zu and %llu)",
                    page.url.c_str(), live_.size(), static_cast<unsigned long long>(livePixels_), limits_.pages,
                    static_cast<unsigned long long>(limits_.pixels));
    }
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
        admitLocked(viewer);
        sweepLocked();
        if (nearest_ != kNone && glm::length(viewer - scanViewer_) >= kRescanDistance)
            nearest_ = kNone;

        while (live_.size() < limits_.pages && waiting_.size() > holes_) {
            const std::uint64_t room = limits_.pixels - livePixels_;
            if (smallestWaiting_ > room)
                break; // no waiting page fits, wherever the viewer is
            if (nearest_ == kNone) {
                rescanLocked(viewer);
                if (nearest_ == kNone)
                    break;
            } else if (closedLocked(nearest_)) {
                removeLocked(nearest_);
                continue;
            }
            Page& page = waiting_[nearest_];
            if (page.pixels > room)
                break; // the nearest does not fit: it and those behind it wait
            if (viewer != scanViewer_) {
                // The viewer moved since the nearest was found: the page that
                // opens is the nearest now.
                rescanLocked(viewer);
                continue;
            }
            livePixels_ += page.pixels;
            opening.push_back(std::move(page.open));
            live_.push_back(Page{page.page, page.pixels, page.position, page.url, nullptr, false, true});
            removeLocked(nearest_);
        }
        sayWaitingLocked();
    }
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
    const auto waits = [](const Page& page) { return !page.gone && !page.page.expired(); };
    return static_cast<std::size_t>(std::count_if(waiting_.begin(), waiting_.end(), waits) +
                                    std::count_if(incoming_.begin(), incoming_.end(), waits));
}

} // namespace zkobjects
