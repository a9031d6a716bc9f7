#pragma once
// Streaming of a world's objects by sectors around the avatar. Objects live
// in cells of 1 x 1 unit on the ground plane; the client asks the world
// server for one cell per query, nearest first and at most
// kMaxOutstandingQueries at a time, and files the objects of each answer in
// sectors of 20 x 20 cells. Sectors exist while their origin lies in a
// window around the avatar's position truncated toward zero; a sector that
// leaves it releases its objects.
//
// A query that is never answered (a lost packet, a server that ignores it)
// is given up after kQueryTimeout and its cell asked again, so a few lost
// answers cannot stop the streaming for good. Answers are matched with the
// queries sent: an answer to a cell this store never asked for (or one
// already given up on and answered since) creates nothing.
//
// Threads: checkQueries and handleCellObjects run on the main thread (the
// update timer and the network events). addObject, findObject, deleteObject
// and getAllObjects may come from any thread; they take the property's
// mutex and then one sector's mutex at a time. The sector list changes only
// under the property's mutex.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/Mutex.h"
#include "world/ObjectStore.h"

struct zk_instance;

namespace zk {

// Where cell queries go.
class IQuerySource {
public:
    virtual ~IQuerySource() = default;
    // 0 when the query was sent.
    virtual int queryCell(int cellX, int cellZ, int revision) = 0;
};

// Cell queries over a network session.
class ZkSdkQuerySource final : public IQuerySource {
public:
    explicit ZkSdkQuerySource(zk_instance* session) : session_(session) {}
    int queryCell(int cellX, int cellZ, int revision) override;

private:
    zk_instance* session_;
};

class WorldPropertySector {
public:
    static constexpr int kSize = 20;
    static constexpr int kCellCount = kSize * kSize;
    // Ordinary worlds file without reallocating.
    static constexpr size_t kReservedObjects = 4096;

    struct SCellToQuery {
        int x;
        int z;
        float distanceSquared;
    };

    // Logs "New sector: x, z" (debug).
    WorldPropertySector(int originX, int originZ);
    // Logs "Deleting sector: x, z" (debug); releases the objects.
    ~WorldPropertySector();
    WorldPropertySector(const WorldPropertySector&) = delete;
    WorldPropertySector& operator=(const WorldPropertySector&) = delete;

    int originX() const { return originX_; }
    int originZ() const { return originZ_; }
    bool isInSector(int cellX, int cellZ) const;
    // False outside the sector.
    bool wasCellQueried(int cellX, int cellZ) const;
    // Cells outside the sector are ignored. Clearing a flag offers the cell again.
    void setCellQueried(int cellX, int cellZ, bool queried = true);
    // Appends the unqueried cells whose corner lies nearer than radius + 1.
    void getSectorCellsToQuery(std::vector<SCellToQuery>& candidates, const glm::vec3& position, float radius);
    bool allQueried() const { return allQueried_; }

    // Files the object; one of the same id is replaced (and returned, so
    // that the caller releases it outside the locks).
    std::shared_ptr<zkobjects::BaseObject> addObject(std::shared_ptr<zkobjects::BaseObject> object);
    std::shared_ptr<zkobjects::BaseObject> findObject(int id);
    // The removed object, or null.
    std::shared_ptr<zkobjects::BaseObject> removeObject(int id);
    void appendObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out);
    // Whether an object of the sector within reach cells of the position
    // still waits for its body.
    bool loadsUnderWayAround(const glm::vec3& position, int reach);
    size_t objectCount();

private:
    int cellIndex(int cellX, int cellZ) const { return (cellX - originX_) * kSize + (cellZ - originZ_); }

    const int originX_;
    const int originZ_;
    bool allQueried_ = false;
    bool queriedCells_[kCellCount] = {};
    ZKMutex mutex_;
    std::vector<std::shared_ptr<zkobjects::BaseObject>> objects_;
};

class WorldProperty final : public IObjectStore {
public:
    // Cell queries in flight at most: world servers are run counting on
    // no client asking more at once.
    static constexpr int kMaxOutstandingQueries = 32;
    // Sector window around the avatar, in cells, below and above its
    // position truncated toward zero.
    static constexpr int kWindowBelow = 30;
    static constexpr int kWindowAbove = 10;
    // The radius comes from the view distance, which a world server can set
    // to anything; beyond this the sector count would exhaust memory.
    static constexpr float kMaxRadius = 100.0f;
    static constexpr std::chrono::milliseconds kQueryTimeout{10000};
    // Positions are bounded by the object records' checks; coordinates are
    // clamped to this anyway so that their conversion to int is defined.
    static constexpr double kCoordinateLimit = 1.0e9;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // clock defaults to the steady clock; tests pass their own.
    WorldProperty(std::unique_ptr<IQuerySource> source, Scene& scene, zkobjects::IObjectFactory& factory,
                  Clock clock = {});
    ~WorldProperty() override;

    // The factory the world installs: streaming over its network session.
    static ObjectStoreFactory sdkFactory();

    // The cell of a coordinate: its floor.
    static int getCellFromPosition(double coordinate);
    // The coordinate truncated toward zero (where the sector window lies).
    static int truncated(double coordinate);
    // The largest multiple of kSize not above the cell.
    static int getSectorFromCell(int cell);
    // The radius used for a view distance: within 0..kMaxRadius, 0 for NaN.
    static float clampRadius(float radius);

    void checkQueries(const glm::vec3& position, float radius) override;
    void handleCellObjects(int cellX, int cellZ, int status, int revision,
                           const std::vector<ObjectData>& objects) override;
    void addObject(std::shared_ptr<zkobjects::BaseObject> object) override;
    std::shared_ptr<zkobjects::BaseObject> findObject(int id) override;
    void deleteObject(int id) override;
    void getAllObjects(std::vector<std::shared_ptr<zkobjects::BaseObject>>& out) override;

    // The sector with that origin; with create, made when missing.
    WorldPropertySector* getSector(int originX, int originZ, bool create);
    size_t sectorCount() const;
    int outstandingQueries() const { return static_cast<int>(outstanding_.size()); }
    // Cells outside the last query radius are never asked for, so they do
    // not count; before the first checkQueries at the place nothing is known.
    bool cellsAnsweredAround(const glm::vec3& position, int reach) const override;
    // Looks in the sectors that hold the cells within reach only.
    bool loadsUnderWayAround(const glm::vec3& position, int reach) override;
    // Every cell of the last checkQueries' radius asked for and answered.
    bool cellsInViewAnswered() const override { return allAsked_ && outstanding_.empty(); }

private:
    void addAndRemoveSectors(const glm::vec3& position, float radius);
    void expireQueries();
    // True when a sector took the object.
    bool fileObject(std::shared_ptr<zkobjects::BaseObject> object);
    WorldPropertySector* findSectorLocked(int originX, int originZ) const;

    std::vector<WorldPropertySector::SCellToQuery> candidates_;
    mutable ZKMutex mutex_;
    std::vector<std::unique_ptr<WorldPropertySector>> sectors_;
    // Cells asked for and not answered yet, with the time asked.
    std::map<std::pair<int, int>, std::chrono::steady_clock::time_point> outstanding_;
    std::unique_ptr<IQuerySource> source_;
    float radius_ = 0.0f;   // of the last checkQueries
    bool allAsked_ = false; // the last checkQueries asked for every cell left in its radius
    // The place (position truncated) of the sector window and the largest
    // radius used there: its sectors stay while the avatar stays.
    std::optional<std::pair<int, int>> windowPlace_;
    int keptRadius_ = 0;
    Scene& scene_;
    zkobjects::IObjectFactory& factory_;
    Clock clock_;
};

} // namespace zk
