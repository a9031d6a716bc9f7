#include "objects/dumps/PropdumpLoader.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>

namespace {

constexpr double kPositionUnits = 1000.0; // thousandths of a unit
constexpr double kAngleUnits = 10.0;      // tenths of a degree
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
// Stored line ends: CR LF as 0x80 0x7F, a lone LF as 0x7F.
constexpr char kStoredLineFeed = '\x7f';
constexpr char kStoredCarriageReturn = '\x80';
// Texts arrive in pieces of this size, so memory follows the real input.
constexpr std::size_t kReadPiece = 64 * 1024;

// Reads exactly `length` bytes, growing the text only as bytes arrive.
bool readRaw(std::istream& stream, std::size_t length, std::string& text)
{
    text.clear();
    while (text.size() < length) {
        const std::size_t piece = std::min(kReadPiece, length - text.size());
        const std::size_t at = text.size();
        text.resize(at + piece);
        stream.read(text.data() + at, static_cast<std::streamsize>(piece));
        if (static_cast<std::size_t>(stream.gcount()) != piece) {
            text.resize(at + static_cast<std::size_t>(stream.gcount()));
            return false;
        }
    }
    return true;
}

// One raw text of `length` bytes with the stored line ends turned back.
bool readStringWithLength(std::istream& stream, long long length, std::size_t limit, std::string& text)
{
    if (length < 0 || static_cast<unsigned long long>(length) > limit) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    if (!readRaw(stream, static_cast<std::size_t>(length), text))
        return false;
    // 0x80 0x7F first, then what is left of 0x7F; the length stays.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == kStoredCarriageReturn && text[i + 1] == kStoredLineFeed) {
            text[i] = kCarriageReturn;
            text[i + 1] = kLineFeed;
        }
    }
    std::replace(text.begin(), text.end(), kStoredLineFeed, kLineFeed);
    return true;
}

bool storable(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kStoredLineFeed)
            return false;
        if (text[i] == kStoredCarriageReturn && i + 1 < text.size() && text[i + 1] == kLineFeed)
            return false;
    }
    return true;
}

std::string stored(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == kCarriageReturn && i + 1 < text.size() && text[i + 1] == kLineFeed) {
            out += kStoredCarriageReturn;
            out += kStoredLineFeed;
            ++i;
        } else if (text[i] == kLineFeed) {
            out += kStoredLineFeed;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The stored integer of a value in `units`, when it fits an int.
bool toStoredInt(double value, double units, long long* out)
{
    const double scaled = std::round(value * units);
    if (!std::isfinite(scaled) || scaled < std::numeric_limits<int>::min() || scaled > std::numeric_limits<int>::max())
        return false;
    *out = static_cast<long long>(scaled);
    return true;
}

} // namespace

PropdumpLoader::PropdumpLoader(std::istream& stream, FileType type) : stream_(stream), type_(type)
{
    if (type_ == FILE_TYPE_4)
        return;
    // The version header; its content is not examined.
    std::size_t length = 0;
    for (int c = stream_.get(); c != std::char_traits<char>::eof() && c != kLineFeed; c = stream_.get()) {
        if (++length > kMaxTextBytes) {
            stream_.setstate(std::ios::failbit);
            return;
        }
    }
}

bool PropdumpLoader::readNextObject(Object* object)
{
    if (!stream_.good() || !object)
        return false;
    // The numbers are plain decimals whatever the user's locale.
    const std::locale previous = stream_.imbue(std::locale::classic());
    struct Restore {
        std::istream& stream;
        const std::locale& locale;
        ~Restore() { stream.imbue(locale); }
    } restore{stream_, previous};

    int x = 0, y = 0, z = 0, yaw = 0, tilt = 0, roll = 0;
    stream_ >> object->owner >> object->time >> x >> y >> z >> yaw;
    if (type_ >= FILE_TYPE_2)
        stream_ >> tilt >> roll;
    if (type_ >= FILE_TYPE_3)
        stream_ >> object->type;
    long long modelLength = 0, descriptionLength = 0, actionLength = 0, dataLength = 0;
    stream_ >> modelLength >> descriptionLength >> actionLength >> dataLength;
    // The separator before the texts; a record cut off before it leaves the
    // stream failed, so this call and every later one are false.
    if (!stream_ || std::char_traits<char>::eq_int_type(stream_.get(), std::char_traits<char>::eof()))
        return false;
    if (!readStringWithLength(stream_, modelLength, kMaxTextBytes, object->model) ||
        !readStringWithLength(stream_, descriptionLength, kMaxTextBytes, object->description) ||
        !readStringWithLength(stream_, actionLength, kMaxTextBytes, object->action) ||
        // The data length counts pairs; one out of range is refused before it doubles.
        !readStringWithLength(
            stream_, dataLength < 0 || dataLength > static_cast<long long>(kMaxTextBytes) ? -1 : 2 * dataLength,
            2 * kMaxTextBytes, object->data))
        return false;

    object->x = x / kPositionUnits;
    object->y = y / kPositionUnits;
    object->z = z / kPositionUnits;
    object->yaw = yaw / kAngleUnits;
    object->tilt = tilt / kAngleUnits;
    object->roll = roll / kAngleUnits;

    // CR LF or LF ends the record; the input may also simply end here. The
    // record is complete, so running into the end only marks the stream
    // ended (no earlier failure can reach this point).
    const int end = stream_.get();
    if (end != kLineFeed && end != std::char_traits<char>::eof())
        stream_.get();
    if (stream_.bad())
        return false;
    if (stream_.eof()) {
        stream_.clear(std::ios::eofbit);
        return true;
    }
    stream_.peek(); // the end of the input shows at the next call
    return true;
}

PropdumpWriter::PropdumpWriter(std::ostream& stream) : stream_(stream) {}

bool PropdumpWriter::writeObject(const PropdumpLoader::Object& object)
{
    const std::string* texts[] = {&object.model, &object.description, &object.action, &object.data};
    for (const std::string* text : texts) {
        if (!storable(*text))
            return false;
    }
    if (object.model.size() > PropdumpLoader::kMaxTextBytes ||
        object.description.size() > PropdumpLoader::kMaxTextBytes ||
        object.action.size() > PropdumpLoader::kMaxTextBytes || object.data.size() % 2 != 0 ||
        object.data.size() > 2 * PropdumpLoader::kMaxTextBytes)
        return false;
    long long x, y, z, yaw, tilt, roll;
    if (!toStoredInt(object.x, kPositionUnits, &x) || !toStoredInt(object.y, kPositionUnits, &y) ||
        !toStoredInt(object.z, kPositionUnits, &z) || !toStoredInt(object.yaw, kAngleUnits, &yaw) ||
        !toStoredInt(object.tilt, kAngleUnits, &tilt) || !toStoredInt(object.roll, kAngleUnits, &roll))
        return false;

    const std::string model = stored(object.model);
    const std::string description = stored(object.description);
    const std::string action = stored(object.action);
    const std::string data = stored(object.data);
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << object.owner << ' ' << object.time << ' ' << x << ' ' << y << ' ' << z << ' ' << yaw << ' ' << tilt << ' '
         << roll << ' ' << object.type << ' ' << model.size() << ' ' << description.size() << ' ' << action.size()
         << ' ' << data.size() / 2 << ' ' << model << description << action << data << kLineFeed;
    stream_ << line.str();
    stream_.flush();
    return !stream_.fail();
}
