/*
 * Writes object records as tab-separated lines under a fixed heading. The constructor puts out the
 * heading, so it appears once per writer and before the first object. Each object is turned into
 * one complete line in memory, with values the reader would refuse replaced first, and is then
 * written and flushed.
 */
#include "objects/dumps/ZkptsvWriter.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <ostream>
#include <string>

#include "foundation/StringUtil.h"

namespace zk {

namespace {

// The order here must match the order in which writeObject() appends the values.
constexpr const char* kColumns[] = {"Owner",     "DateTime",    "PositionX", "PositionY",     "PositionZ",
                                    "RotationX", "RotationY",   "RotationZ", "RotationAngle", "ObjectType",
                                    "Model",     "Description", "Action",    "ObjectData"};
constexpr const char* kWriterInfinity = "inf";
constexpr char kWriterTab = '\t';

// The shortest text that reads back as the same value ("1", "0.1", "1e-07"
// become "1", "0.1", "1e-07"), independent of any locale.
template <typename T>
std::string shortest(T value)
{
    // to_chars adds no terminating zero, so the text ends at result.ptr.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool writerFinite(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

ZkptsvWriter::ZkptsvWriter(std::ostream& stream) : stream_(stream)
{
    stream_.imbue(std::locale::classic());
    if (stream_.rdbuf())
        stream_.rdbuf()->pubimbue(std::locale::classic());
    stream_ << kFirstLine << "\n\n";
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
        stream_ << (i ? "\t" : "") << kColumns[i];
    stream_ << '\n';
}

bool ZkptsvWriter::writeObject(const zkobjects::BaseObject::ObjectData& data)
{
    // Copies, so that the caller's record stays as it is when the rotation is replaced.
    glm::vec3 axis = data.rotationAxis;
    float angle = data.rotationAngle;
    // Positive infinity is a valid mark here, so it is exempt from the finite test below as long
    // as the axis is finite.
    bool eulerAngles = angle == std::numeric_limits<float>::infinity();
    // NaN, -infinity or an axis that is not finite: the object shows no
    // rotation, and the reader takes "0" where it would refuse the line.
    if (!writerFinite(axis) || (!eulerAngles && !std::isfinite(angle))) {
        axis = glm::vec3(0.0f);
        angle = 0.0f;
        eulerAngles = false;
    }
    const auto position = [](double v) { return shortest(std::isfinite(v) ? v : 0.0); };

    std::string line;
    line += std::to_string(data.owner) + kWriterTab + kDateTime + kWriterTab;
    line += position(data.position.x) + kWriterTab + position(data.position.y) + kWriterTab +
            position(data.position.z) + kWriterTab;
    // These stay floats on purpose: 0.1f comes out as "0.1", while widened to double it would need
    // many more digits.
    line += shortest(axis.x) + kWriterTab + shortest(axis.y) + kWriterTab + shortest(axis.z) + kWriterTab;
    line += (eulerAngles ? std::string(kWriterInfinity) : shortest(angle)) + kWriterTab;
    line += std::to_string(data.type) + kWriterTab;
    // A raw tab or line feed in a text would shift the columns or split the line for the reader,
    // hence the escaping.
    line += escapeString(data.model) + kWriterTab + escapeString(data.description) + kWriterTab +
            escapeString(data.action) + kWriterTab;
    line += base64Encode(data.data);
    line += '\n';
    stream_ << line;
    stream_.flush();
    return !stream_.fail();
}

// Writes nothing and returns false for a null object.
bool ZkptsvWriter::writeObject(const zkobjects::BaseObject* object)
{
    if (!object)
        return false;
    zkobjects::BaseObject::ObjectData data;
    object->getObjectData(&data);
    return writeObject(data);
}

} // namespace zk
