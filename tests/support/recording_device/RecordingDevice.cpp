/*
 * Stands in for a GPU device by logging calls as text and keeping the state that they set.
 * Creation calls log first and may then refuse, so a failed attempt still appears in the log.
 * Cameras and set2DProjection() fill projection_ and view_, from which the frustum, picking rays
 * and projected points are computed. renderFrame() drives a handler through the passes of a frame
 * and logs its own steps between the callbacks. Object labels live in one map for the whole
 * process, under a mutex separate from the log's.
 */
#include "tests/support/recording_device/RecordingDevice.h"

#include <algorithm>
#include <locale>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "render/device/CameraMath.h"
#include "tests/support/recording_device/Format.h"
#include "tests/support/recording_device/RecordingObjects.h"

namespace zktest {

using namespace zkdeviceinterface;

// --- labels -------------------------------------------------------------------

namespace {

std::mutex labelMutex;
// Built on first use, so it does not depend on the order in which static objects of different
// files are initialized.
std::unordered_map<const void*, std::string>& labels()
{
    static std::unordered_map<const void*, std::string> map;
    return map;
}

} // namespace

// Overwrites an existing entry, so a new object at a reused address gets its own label.
void registerLabel(const void* object, const std::string& label)
{
    std::lock_guard<std::mutex> lock(labelMutex);
    labels()[object] = label;
}

void unregisterLabel(const void* object)
{
    std::lock_guard<std::mutex> lock(labelMutex);
    labels().erase(object);
}

// Looks up the address without touching the object, so even a dangling pointer's value can be
// named. The pointer must equal the registered one; any other non-null address reads "foreign@"
// and the address.
std::string objectLabel(const void* object)
{
    if (!object)
        return "null";
    std::lock_guard<std::mutex> lock(labelMutex);
    const auto found = labels().find(object);
    if (found != labels().end())
        return found->second;
    std::ostringstream text;
    text << "foreign@" << object;
    return text.str();
}

// --- call log -----------------------------------------------------------------

void CallLog::add(std::string name, std::string args)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The lock covers only the append: calls from several threads are logged in the order in which
    // they get here.
    calls_.push_back(RecordedCall{std::move(name), std::move(args)});
}

void CallLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

std::vector<std::string> CallLog::names(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    // rfind from position 0 can match only at the start: "frame." keeps "frame.camera" but not
    // "renderFrame", and an empty prefix keeps every name.
    for (const RecordedCall& call : calls_)
        if (call.name.rfind(prefix, 0) == 0)
            result.push_back(call.name);
    return result;
}

size_t CallLog::count(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const RecordedCall& call) { return call.name == name; }));
}

// The result points into calls_, so it holds only until the next add() or clear(). Copy the record
// if it is needed longer.
const RecordedCall* CallLog::last(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
        if (it->name == name)
            return &*it;
    return nullptr;
}

// --- device -------------------------------------------------------------------

namespace {

constexpr int kDefaultLights = 8;

// The enum value is the array index, so a kind must lie between 0 and kKindCount - 1.
int kindIndex(ObjectKind kind)
{
    return static_cast<int>(kind);
}

} // namespace

RecordingDevice::RecordingDevice()
{
    caps_.lightCount = kDefaultLights;
}

RecordingDevice::~RecordingDevice()
{
    // Done here, while the log and the counters still exist; they are already gone when the base
    // destructor runs.
    detachLiveObjects();
}

int RecordingDevice::created(ObjectKind kind) const
{
    return createdCounts_[kindIndex(kind)].load();
}

int RecordingDevice::released(ObjectKind kind) const
{
    return releasedCounts_[kindIndex(kind)].load();
}

int RecordingDevice::live() const
{
    return static_cast<int>(liveObjectCount());
}

int RecordingDevice::objectCreated(ObjectKind kind)
{
    // One atomic step both counts and numbers the object, so two threads never get the same
    // serial. Each kind starts at 1.
    return ++createdCounts_[kindIndex(kind)];
}

void RecordingDevice::objectReleased(ObjectKind kind)
{
    ++releasedCounts_[kindIndex(kind)];
}

Texture* RecordingDevice::texture(int unit) const
{
    return unit >= 0 && unit < 4 ? textures_[unit] : nullptr;
}

// Logs only whether the pointers were given, since addresses would differ from run to run. Nothing
// is read from settings or written to result.
void RecordingDevice::initialize(IConfigSource* settings, IInitResult* result)
{
    log_.add("initialize", formatArgs(settings != nullptr, result != nullptr));
}

void RecordingDevice::applySettings(IConfigSource* settings)
{
    log_.add("applySettings", formatArgs(settings != nullptr));
}

// Neither deletes the device nor resets its state, so tests can go on reading it and count
// repeated calls.
void RecordingDevice::release()
{
    ++releaseCount_;
    log_.add("release");
    reportLiveObjects("Recording device");
}

void RecordingDevice::setWorldMatrix(const glm::dmat4& matrix)
{
    world_ = matrix;
    log_.add("setWorldMatrix", formatMatrix(matrix));
}

void RecordingDevice::setDepthMode(bool test, bool write)
{
    depthTest_ = test;
    depthWrite_ = write;
    log_.add("setDepthMode", formatArgs(test, write));
}

zkmath::Frustum RecordingDevice::getFrustum()
{
    // Multiplied in double and narrowed to float once, which loses less than narrowing both
    // factors first. The frustum query itself is not logged.
    const glm::mat4 viewProjection(projection_ * view_);
    return zkmath::Frustum(&viewProjection[0][0]);
}

void RecordingDevice::getPickingRay(int x, int y, glm::dvec3& origin, glm::dvec3& direction)
{
    // Depends on the size from the last resize(), which is 0 by 0 before that. The world matrix is
    // left out, unlike in projectPoint().
    pickingRay(projection_ * view_, x, y, width_, height_, origin, direction);
    log_.add("getPickingRay", formatArgs(x, y));
}

Buffer* RecordingDevice::createVertexBuffer(size_t bytes, VERTEXFORMAT format, unsigned usage, const void* data)
{
    log_.add("createVertexBuffer", formatArgs(bytes, static_cast<int>(format), usage, data != nullptr));
    // A format whose stride is 0 is refused like an oversized buffer; the caller gets null.
    if (failBuffers_ || bytes > kMaxRecordingBufferBytes || vertexStride(format) == 0)
        return nullptr;
    return new RecordingBuffer(*this, false, bytes, format, usage, data);
}

Buffer* RecordingDevice::createIndexBuffer(size_t bytes, unsigned usage, const void* data)
{
    log_.add("createIndexBuffer", formatArgs(bytes, usage, data != nullptr));
    if (failBuffers_ || bytes > kMaxRecordingBufferBytes)
        return nullptr;
    // The -1 stands where a vertex buffer passes its format, as indices have none.
    return new RecordingBuffer(*this, true, bytes, -1, usage, data);
}

// True means failure here. A forced failure returns before the member is set, so the earlier
// binding stays in place.
bool RecordingDevice::internalBindVertexBuffer(void* buffer, int stride)
{
    log_.add("internalBindVertexBuffer", formatArgs(objectLabel(buffer), stride));
    if (failBinding_)
        return true;
    if (recordsBindings_)
        m_currentVertexBuffer = static_cast<Buffer*>(buffer);
    return false;
}

void RecordingDevice::bindIndexBuffer(Buffer* buffer)
{
    indexBuffer_ = buffer;
    log_.add("bindIndexBuffer", objectLabel(buffer));
}

void RecordingDevice::drawPrimitive(PRIMITIVETYPE type, int first, int count)
{
    log_.add("drawPrimitive", formatArgs(static_cast<int>(type), first, count));
}

void RecordingDevice::drawIndexedPrimitive(PRIMITIVETYPE type, int first, int count)
{
    log_.add("drawIndexedPrimitive", formatArgs(static_cast<int>(type), first, count));
}

// Keeps the size only: projection_ still holds the old matrix until set2DProjection() or a camera
// computes a new one.
void RecordingDevice::resize(int width, int height)
{
    width_ = width;
    height_ = height;
    log_.add("resize", formatArgs(width, height));
}

// Only logged; the projection does not change with it.
void RecordingDevice::setViewDistance(float distance)
{
    log_.add("setViewDistance", formatArgs(distance));
}

void RecordingDevice::setMaterial(const Material& material)
{
    material_ = material;
    log_.add("setMaterial",
             formatArgs(formatVector(material.ambient), formatVector(material.diffuse), formatVector(material.specular),
                        formatVector(material.emissive), material.shininess));
}

Texture* RecordingDevice::createTexture(TEXTUREFORMAT format, int levelCount, TextureLevel* levels, const char* name)
{
    log_.add("createTexture", formatArgs(static_cast<int>(format), levelCount, name ? name : "null"));
    if (failTextures_ || format < 0 || format >= TEXTUREFORMAT_COUNT || format == TF_UNSUPPORTED || levelCount <= 0 ||
        !levels)
        return nullptr;
    // Checks the whole chain before creating anything, so one level with a zero or negative side
    // means no texture at all.
    for (int i = 0; i < levelCount; ++i)
        if (levels[i].width <= 0 || levels[i].height <= 0)
            return nullptr;
    return new RecordingTexture(*this, format, levelCount, levels, name);
}

Device::DynamicTexture* RecordingDevice::createDynamicTexture(TEXTUREFORMAT format, int width, int height)
{
    log_.add("createDynamicTexture", formatArgs(static_cast<int>(format), width, height));
    if (failTextures_ || (format != TF_BGRA8 && format != TF_SRGB_BGRA8) || width <= 0 || height <= 0)
        return nullptr;
    auto* texture = new RecordingDynamicTexture(*this, format, width, height);
    // Creation has two steps, and an object whose second step failed is given back through
    // release() rather than delete.
    if (!texture->initialize()) {
        texture->release();
        return nullptr;
    }
    return texture;
}

void RecordingDevice::setTexture(Texture* texture, int unit)
{
    // A unit outside 0 to 3 is still logged but not stored, so texture(4) stays null after
    // setTexture() on unit 4.
    if (unit >= 0 && unit < 4)
        textures_[unit] = texture;
    log_.add("setTexture", formatArgs(objectLabel(texture), unit));
}

void RecordingDevice::setTextureMatrix(const glm::mat4& matrix)
{
    log_.add("setTextureMatrix", formatMatrix(glm::dmat4(matrix)));
}

void RecordingDevice::setTextureClamp(bool clamp)
{
    log_.add("setTextureClamp", formatArgs(clamp));
}

void RecordingDevice::setRenderMode(RENDERMODE mode)
{
    renderMode_ = mode;
    log_.add("setRenderMode", formatArgs(static_cast<int>(mode)));
}

void RecordingDevice::setBlending(BLENDMODE mode)
{
    blending_ = mode;
    log_.add("setBlending", formatArgs(static_cast<int>(mode)));
}

glm::dvec3 RecordingDevice::projectPoint(const glm::dvec3& point)
{
    // Applied from right to left: world, then view, then projection, with the window size last.
    return projectToWindow(projection_ * view_ * world_, point, width_, height_);
}

// Leaves camera_ alone, so that set3DProjection() can bring the last camera back.
void RecordingDevice::set2DProjection()
{
    projection_ = windowProjectionMatrix(width_, height_);
    view_ = glm::dmat4(1.0);
    log_.add("set2DProjection");
}

void RecordingDevice::set3DProjection()
{
    // Restores the full view matrix of that camera, with its translation, even when called during
    // the background pass.
    applyCamera(camera_);
    log_.add("set3DProjection");
}

IMD5RenderData* RecordingDevice::createMD5RenderData(const MD5DataDescription& description)
{
    log_.add("createMD5RenderData",
             formatArgs(description.numGroups, description.numJoints, description.numVertices, description.numIndices));
    // The request is in the log even when the answer is null, as it is by default.
    if (!providesMD5_)
        return nullptr;
    return new RecordingMD5RenderData(*this, description);
}

ISky* RecordingDevice::createSky()
{
    log_.add("createSky");
    if (!providesSky_)
        return nullptr;
    return new RecordingSky(*this);
}

// Takes effect without a log entry; its callers write their own.
void RecordingDevice::applyCamera(const CameraDescription& camera)
{
    camera_ = camera;
    projection_ = projectionMatrix(camera.projection, projection_);
    view_ = camera.viewMatrix;
}

// Without a handler the log still gets "renderFrame", "frame.camera" and "frame.present", and the
// result is true either way.
bool RecordingDevice::renderFrame(const SceneDescription& scene, IRenderHandler* handler)
{
    log_.add("renderFrame", formatArgs(scene.lightCount, scene.fogMode, handler != nullptr));
    applyCamera(scene.camera);
    log_.add("frame.camera", formatArgs(scene.camera.projection.kind));
    if (handler) {
        handler->updateScene(getFrustum());
        handler->renderOpaqueDeferred(this);
        handler->renderOpaqueForward(this);
        // Without the translation the background turns with the camera but does not shift as the
        // camera moves.
        view_ = viewWithoutTranslation(scene.camera.viewMatrix);
        log_.add("frame.backgroundView");
        // Testing without writing keeps the background behind the opaque objects while leaving
        // their depth values for the transparent pass.
        setDepthMode(true, false);
        handler->renderBackground(this);
        setDepthMode(true, true);
        // Taken from the scene again, which also undoes a view change made inside
        // renderBackground().
        view_ = scene.camera.viewMatrix;
        log_.add("frame.fullView");
        handler->renderTransparencies(this);
        // The projection is not switched for this pass; a handler that wants window coordinates
        // calls set2DProjection() itself.
        handler->render2D(this);
    }
    log_.add("frame.present");
    return true;
}

// --- handler ------------------------------------------------------------------

void RecordingRenderHandler::updateScene(const zkmath::Frustum& frustum)
{
    // Copied because renderFrame() passes a temporary, while tests read the frustum after the
    // frame.
    frustum_ = frustum;
    log_.add("handler.updateScene");
}

// The pass callbacks ignore the device and draw nothing, so they add just their own names to the
// log.
void RecordingRenderHandler::renderOpaqueDeferred(Device*)
{
    log_.add("handler.renderOpaqueDeferred");
}

void RecordingRenderHandler::renderOpaqueForward(Device*)
{
    log_.add("handler.renderOpaqueForward");
}

void RecordingRenderHandler::renderBackground(Device*)
{
    log_.add("handler.renderBackground");
}

void RecordingRenderHandler::renderTransparencies(Device*)
{
    log_.add("handler.renderTransparencies");
}

void RecordingRenderHandler::render2D(Device*)
{
    log_.add("handler.render2D");
}

} // namespace zktest
