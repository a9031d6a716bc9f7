/*
 * Turns the avatar's position into cell queries and their answers into filed objects. A
 * checkQueries pass gives up on stale queries, moves the sector window, gathers the unqueried
 * cells from the sectors and sends the nearest; handleCellObjects later matches an answer with its
 * query, then creates, files and loads the records' objects. A cell's state is split: its queried
 * flag sits in the sector, its sending time in outstanding_. A cell with the flag set and no entry
 * there counts as answered, so both must change together. Locks are taken property first, then
 * sector.
 */
#include "world/ObjectStreaming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Log.h"
#include "netsdk/zksdk.h"

namespace zk {

int ZkSdkQuerySource::queryCell(int cellX, int cellZ, int revision)
{
    return zk_query_cell_revision(session_, cellX, cellZ, revision);
}

// ---- sector ----------------------------------------------------------------

WorldPropertySector::WorldPropertySector(int originX, int originZ) : originX_(originX), originZ_(originZ)
{
    objects_.reserve(kReservedObjects);
    LOG_DEBUG("New sector: %d, %d", originX_, originZ_);
}

WorldPropertySector::~WorldPropertySector()
{
    LOG_DEBUG("Deleting sector: %d, %d", originX_, originZ_);
}

bool WorldPropertySector::isInSector(int cellX, int cellZ) const
{
    // Half open on both axes: a sector with origin -20 holds the cells -20 to -1, and cell 0
    // belongs to the next one.
    const int dx = cellX - originX_;
    const int dz = cellZ - originZ_;
    return dx >= 0 && dx < kSize && dz >= 0 && dz < kSize;
}

bool WorldPropertySector::wasCellQueried(int cellX, int cellZ) const
{
    // The range test has to come first, because cellIndex does no checking and would index past
    // the array for a foreign cell.
    return isInSector(cellX, cellZ) && queriedCells_[cellIndex(cellX, cellZ)];
}

void WorldPropertySector::setCellQueried(int cellX, int cellZ, bool queried)
{
    if (!isInSector(cellX, cellZ))
        return;
    queriedCells_[cellIndex(cellX, cellZ)] = queried;
    // allQueried_ lets getSectorCellsToQuery skip the whole sector, so a cleared flag has to reset
    // it or the cell would not be offered again. Setting the last flag does not raise it; the next
    // scan finds that out.
    if (!queried)
        allQueried_ = false;
}

void WorldPropertySector::getSectorCellsToQuery(std::vector<SCellToQuery>& candidates, const glm::vec3& position,
                                                float radius)
{
    if (allQueried_)
        return;
    // Distances go to a cell's low corner, hence the extra unit. With radius 10 the bound is 121,
    // so a corner 10.5 away (110.25) is still offered and one exactly 11 away is not.
    const float reach = (radius + 1.0f) * (radius + 1.0f);
    bool anyUnqueried = false;
    for (int dx = 0; dx < kSize; ++dx) {
        for (int dz = 0; dz < kSize; ++dz) {
            if (queriedCells_[dx * kSize + dz])
                continue;
            // Noted before the distance test: an unqueried cell that is too far now must still
            // keep the sector from being marked as finished, or it would be missed when the avatar
            // comes closer.
            anyUnqueried = true;
            const int x = originX_ + dx;
            const int z = originZ_ + dz;
            const float ex = position.x - static_cast<float>(x);
            const float ez = position.z - static_cast<float>(z);
            const float distanceSquared = ex * ex + ez * ez;
            if (distanceSquared < reach)
                candidates.push_back({x, z, distanceSquared});
        }
    }
    if (!anyUnqueried)
        allQueried_ = true;
}

std::shared_ptr<zkobjects::BaseObject> WorldPropertySector::addObject(std::shared_ptr<zkobjects::BaseObject> object)
{
    ZKMutex::Lock lock(mutex_);
    const int id = object->id();
    for (std::shared_ptr<zkobjects::BaseObject>& filed : objects_) {
        if (filed->id() == id) {
            // The new object takes the old one's slot, and the parameter now holds the old one,
            // which goes back to the caller instead of being released under this lock.
            std::swap(filed, object);
            return object;
        }
    }
    objects_.push_back(std::move(object));
    return nullptr;
}

std::shared_ptr<zkobjects::BaseObject> WorldPropertySector::findObject(int id)
{
    ZKMutex::Lock lock(mutex_);
    for (const std::shared_ptr<zkobjects::BaseObject>& object : objects_)
        if (object->id() == id)
            return object;
    return nullptr;
}

std::shared_ptr<zkobjects::BaseObject> WorldPropertySector::removeObject(int id)
{
    ZKMutex::Lock lock(mutex_);
    const auto found = std::find_if(objects_.begin(), objects_.end(),
                                    [id](const std::shared_ptr<zkobjects::BaseObject>& o) { return o->id() == id; });
    if (found == objects_.end())
        return nullptr;
    // Moved out before the erase, so the reference survives and the object is not destroyed while
    // the sector's mutex is held.
    std::shared_ptr<zkobjects::BaseObject> removed = std::move(*found);
    objects_.erase(found);
    return removed;
}

bool WorldPropertySector::loadsUnderWayAround(const glm::vec3& position, int reach)
{
    ZKMutex::Lock lock(mutex_);
    for (const std::shared_ptr<zkobjects::BaseObject>& object : objects_)
        if (object && loadUnderWayAround(*object, position, reach))
            return true;
    return false;
}

void WorldPropertySector::appendObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out)
{
    ZKMutex::Lock lock(mutex_);
    out.insert(out.end(), objects_.begin(), objects_.end());
}

size_t WorldPropertySector::objectCount()
{
    ZKMutex::Lock lock(mutex_);
    return objects_.size();
}

// ---- property --------------------------------------------------------------

WorldProperty::WorldProperty(std::unique_ptr<IQuerySource> source, Scene& scene, zkobjects::IObjectFactory& factory,
                             Clock clock)
    : source_(std::move(source)), scene_(scene), factory_(factory), clock_(std::move(clock))
{
    if (!clock_)
        clock_ = [] { return std::chrono::steady_clock::now(); };
}

WorldProperty::~WorldProperty()
{
    // The objects leave the scene as their sectors go, so the scene has to outlive this store.
    source_.reset();
    while (!sectors_.empty())
        sectors_.pop_back();
}

ObjectStoreFactory WorldProperty::sdkFactory()
{
    return [](zk_instance* session, Scene& scene, zkobjects::IObjectFactory& factory) -> std::unique_ptr<IObjectStore> {
        if (!session)
            return nullptr;
        return std::make_unique<WorldProperty>(std::make_unique<ZkSdkQuerySource>(session), scene, factory);
    };
}

int WorldProperty::getCellFromPosition(double coordinate)
{
    // NaN would pass through the clamp, and converting it to int is undefined, so it and the
    // infinities map to cell 0.
    if (!std::isfinite(coordinate))
        return 0;
    return static_cast<int>(std::floor(std::clamp(coordinate, -kCoordinateLimit, kCoordinateLimit)));
}

int WorldProperty::truncated(double coordinate)
{
    if (!std::isfinite(coordinate))
        return 0;
    return static_cast<int>(std::trunc(std::clamp(coordinate, -kCoordinateLimit, kCoordinateLimit)));
}

int WorldProperty::getSectorFromCell(int cell)
{
    const int size = WorldPropertySector::kSize;
    const int quotient = cell / size;
    // Division rounds toward zero, so a negative remainder means one sector further down: cell -1
    // gives quotient 0 and remainder -1, hence -20. Cell -20 divides evenly and stays -20; cell 25
    // gives 20.
    return (cell % size < 0 ? quotient - 1 : quotient) * size;
}

float WorldProperty::clampRadius(float radius)
{
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
    if (!(radius > 0.0f))
        return 0.0f;
    return std::min(radius, kMaxRadius);
}

// The caller must hold mutex_. Sectors are held by pointer, so the result stays valid when the
// list grows or is reordered, but not once its sector has been dropped.
WorldPropertySector* WorldProperty::findSectorLocked(int originX, int originZ) const
{
    for (const std::unique_ptr<WorldPropertySector>& sector : sectors_)
        if (sector->originX() == originX && sector->originZ() == originZ)
            return sector.get();
    return nullptr;
}

WorldPropertySector* WorldProperty::getSector(int originX, int originZ, bool create)
{
    ZKMutex::Lock lock(mutex_);
    WorldPropertySector* sector = findSectorLocked(originX, originZ);
    if (!sector && create) {
        sectors_.push_back(std::make_unique<WorldPropertySector>(originX, originZ));
        sector = sectors_.back().get();
    }
    return sector;
}

size_t WorldProperty::sectorCount() const
{
    ZKMutex::Lock lock(mutex_);
    return sectors_.size();
}

// Works with two windows: sectors are created for the current radius but dropped only outside the
// window of keptRadius_. As that radius is at least the current one, a sector just created is not
// dropped in the same call.
void WorldProperty::addAndRemoveSectors(const glm::vec3& position, float radius)
{
    // The window lies around the position truncated toward zero, not around
    // its cell: just below zero it is the window of zero.
    const int xi = truncated(position.x);
    const int zi = truncated(position.z);
    const int r = static_cast<int>(radius);
    // The margins differ because a sector is placed by its low corner and reaches 19 cells above
    // it. At position 5 with radius 10 the window is -35 to 25, which gives the origins -20, 0 and
    // 20 and so covers the cells -20 to 39.
    const int lowX = xi - r - kWindowBelow;
    const int highX = xi + r + kWindowAbove;
    const int lowZ = zi - r - kWindowBelow;
    const int highZ = zi + r + kWindowAbove;
    // At one place the window keeps the sectors of the largest radius used
    // there: a view distance that shrinks and grows again (as frame rates
    // change) would otherwise drop sectors whose cells were answered and
    // ask for them again.
    if (!windowPlace_ || windowPlace_->first != xi || windowPlace_->second != zi) {
        windowPlace_ = std::pair{xi, zi};
        keptRadius_ = r;
    }
    keptRadius_ = std::max(keptRadius_, r);
    const int keepLowX = xi - keptRadius_ - kWindowBelow;
    const int keepHighX = xi + keptRadius_ + kWindowAbove;
    const int keepLowZ = zi - keptRadius_ - kWindowBelow;
    const int keepHighZ = zi + keptRadius_ + kWindowAbove;
    const int size = WorldPropertySector::kSize;
    // Every multiple of the sector size inside the window, up to and
    // including the highest one.
    const int firstX = getSectorFromCell(lowX) < lowX ? getSectorFromCell(lowX) + size : lowX;
    const int firstZ = getSectorFromCell(lowZ) < lowZ ? getSectorFromCell(lowZ) + size : lowZ;

    std::vector<std::unique_ptr<WorldPropertySector>> leaving;
    {
        ZKMutex::Lock lock(mutex_);
        for (int z = firstZ; z <= highZ; z += size)
            for (int x = firstX; x <= highX; x += size)
                if (!findSectorLocked(x, z))
                    sectors_.push_back(std::make_unique<WorldPropertySector>(x, z));
        const auto outside = [&](const std::unique_ptr<WorldPropertySector>& s) {
            return s->originX() < keepLowX || s->originX() > keepHighX || s->originZ() < keepLowZ ||
                   s->originZ() > keepHighZ;
        };
        // The partition keeps the remaining sectors in order and gathers the others at the end.
        // They must be moved to leaving before the erase, which would otherwise destroy them under
        // the lock.
        const auto kept = std::stable_partition(sectors_.begin(), sectors_.end(),
                                                [&](const auto& s) { return !outside(s); });
        std::move(kept, sectors_.end(), std::back_inserter(leaving));
        sectors_.erase(kept, sectors_.end());
    }
    // The leaving sectors release their objects here, outside the lock:
    // objects leave the scene, which takes the scene's lock.
}

void WorldProperty::expireQueries()
{
    const auto now = clock_();
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
        if (now - it->second < kQueryTimeout) {
            ++it;
            continue;
        }
        const auto [x, z] = it->first;
        LOG_WARNING("World: cell %d, %d was not answered; asking again\n", x, z);
        // The sector may have left the window since the query was sent; then there is no flag to
        // clear and only the entry goes.
        if (WorldPropertySector* sector = getSector(getSectorFromCell(x), getSectorFromCell(z), false))
            sector->setCellQueried(x, z, false);
        it = outstanding_.erase(it);
    }
}

void WorldProperty::checkQueries(const glm::vec3& position, float radius)
{
    if (!std::isfinite(position.x) || !std::isfinite(position.z))
        return;
    radius = clampRadius(radius);
    radius_ = radius;
    // Runs before the count and the gathering below, so a query given up on frees its slot and its
    // cell can be asked again in this same call.
    expireQueries();
    addAndRemoveSectors(position, radius);
    if (outstandingQueries() >= kMaxOutstandingQueries) {
        allAsked_ = false;
        return;
    }

    candidates_.clear();
    {
        ZKMutex::Lock lock(mutex_);
        for (const std::unique_ptr<WorldPropertySector>& sector : sectors_)
            sector->getSectorCellsToQuery(candidates_, position, radius);
    }
    // Slots are limited, so the nearest cells have to come first to get them.
    std::sort(candidates_.begin(), candidates_.end(),
              [](const auto& a, const auto& b) { return a.distanceSquared < b.distanceSquared; });

    const float reach = (radius + 1.0f) * (radius + 1.0f);
    const auto now = clock_();
    // Assumed until a cell has to be left out; with no candidates it stays true, which is how
    // cellsInViewAnswered can report a finished view.
    allAsked_ = true;
    for (const WorldPropertySector::SCellToQuery& cell : candidates_) {
        if (!(cell.distanceSquared < reach))
            continue;
        if (outstandingQueries() >= kMaxOutstandingQueries) {
            allAsked_ = false;
            break;
        }
        WorldPropertySector* sector = getSector(getSectorFromCell(cell.x), getSectorFromCell(cell.z), false);
        // A query that was not sent leaves the flag clear and takes no slot; the remaining cells
        // are still tried.
        if (!sector || source_->queryCell(cell.x, cell.z, 0) != 0) {
            allAsked_ = false;
            continue; // offered again by a later call
        }
        sector->setCellQueried(cell.x, cell.z);
        // Recorded only after a successful send. The entry uses up a slot until handleCellObjects
        // or expireQueries removes it.
        outstanding_[{cell.x, cell.z}] = now;
    }
}

// Checks a square of cells, so a reach of 1 means nine. A cell fails when its query is open, when
// it has no sector, or when it is unqueried although it lies within the radius last asked for.
bool WorldProperty::cellsAnsweredAround(const glm::vec3& position, int reach) const
{
    if (!std::isfinite(position.x) || !std::isfinite(position.z))
        return false;
    const int cellX = getCellFromPosition(position.x);
    const int cellZ = getCellFromPosition(position.z);
    const float asked = (radius_ + 1.0f) * (radius_ + 1.0f); // as checkQueries offers cells
    ZKMutex::Lock lock(mutex_);
    for (int x = cellX - reach; x <= cellX + reach; ++x) {
        for (int z = cellZ - reach; z <= cellZ + reach; ++z) {
            if (outstanding_.count({x, z}) != 0)
                return false;
            const WorldPropertySector* sector = findSectorLocked(getSectorFromCell(x), getSectorFromCell(z));
            if (!sector)
                return false;
            const float ex = position.x - static_cast<float>(x);
            const float ez = position.z - static_cast<float>(z);
            if (!sector->wasCellQueried(x, z) && ex * ex + ez * ez < asked)
                return false;
        }
    }
    return true;
}

bool WorldProperty::loadsUnderWayAround(const glm::vec3& position, int reach)
{
    if (!std::isfinite(position.x) || !std::isfinite(position.z))
        return false;
    const int cellX = getCellFromPosition(position.x);
    const int cellZ = getCellFromPosition(position.z);
    const int size = WorldPropertySector::kSize;
    ZKMutex::Lock lock(mutex_);
    // Steps from sector to sector instead of cell to cell: for cell 19 and reach 2 the cells 17 to
    // 21 touch the sectors 0 and 20, and only those are searched.
    for (int originX = getSectorFromCell(cellX - reach); originX <= getSectorFromCell(cellX + reach); originX += size)
        for (int originZ = getSectorFromCell(cellZ - reach); originZ <= getSectorFromCell(cellZ + reach);
             originZ += size)
            if (WorldPropertySector* sector = findSectorLocked(originX, originZ))
                if (sector->loadsUnderWayAround(position, reach))
                    return true;
    return false;
}

// Status and revision are not looked at: an answer to an open query closes it, even with no
// objects. The cell's flag stays set, so it is not asked again while its sector lives.
void WorldProperty::handleCellObjects(int cellX, int cellZ, int, int, const std::vector<ObjectData>& objects)
{
    // Only answers to our own queries: a late answer of a query given up
    // on and asked again, or one meant for a world left since, is dropped.
    if (outstanding_.erase({cellX, cellZ}) == 0)
        return;
    for (const ObjectData& record : objects) {
        std::shared_ptr<zkobjects::BaseObject> object = createObjectFromRecord(factory_, record);
        if (!object)
            continue;
        // Filed by the object's own position, not by the answered cell. The pointer is passed as a
        // copy because load still needs it.
        fileObject(object);
        // Also an object no sector took: it goes with this reference, and
        // its model's answer then finds nobody.
        object->load(false);
    }
}

bool WorldProperty::fileObject(std::shared_ptr<zkobjects::BaseObject> object)
{
    if (!object)
        return false;
    const glm::dvec3 position = object->position();
    const int originX = getSectorFromCell(getCellFromPosition(position.x));
    const int originZ = getSectorFromCell(getCellFromPosition(position.z));
    std::shared_ptr<zkobjects::BaseObject> replaced;
    {
        ZKMutex::Lock lock(mutex_);
        WorldPropertySector* sector = findSectorLocked(originX, originZ);
        // Filing does not create sectors, so an object outside the present window is refused here
        // before it enters the scene.
        if (!sector) {
            LOG_WARNING("Could not add object to world\n");
            return false;
        }
        // Has to precede the next line, which moves the pointer away and leaves object empty.
        object->addToScene(&scene_);
        replaced = sector->addObject(std::move(object));
    }
    // A replaced object leaves the scene here, outside the lock.
    return true;
}

void WorldProperty::addObject(std::shared_ptr<zkobjects::BaseObject> object)
{
    fileObject(std::move(object));
}

// An id says nothing about the place, so the sectors are searched in turn. The returned reference
// keeps the object alive even if it is deleted from the store meanwhile.
std::shared_ptr<zkobjects::BaseObject> WorldProperty::findObject(int id)
{
    ZKMutex::Lock lock(mutex_);
    for (const std::unique_ptr<WorldPropertySector>& sector : sectors_)
        if (std::shared_ptr<zkobjects::BaseObject> object = sector->findObject(id))
            return object;
    return nullptr;
}

void WorldProperty::deleteObject(int id)
{
    std::shared_ptr<zkobjects::BaseObject> removed;
    ZKMutex::Lock lock(mutex_);
    for (const std::unique_ptr<WorldPropertySector>& sector : sectors_)
        if ((removed = sector->removeObject(id)))
            break;
    // The lock goes before the removed object (declared first): it leaves
    // the scene after the property's mutex is released.
}

void WorldProperty::getAllObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out)
{
    // Held across all sectors, so the list cannot change halfway through the copy.
    ZKMutex::Lock lock(mutex_);
    for (const std::unique_ptr<WorldPropertySector>& sector : sectors_)
        sector->appendObjects(out);
}

} // namespace zk
