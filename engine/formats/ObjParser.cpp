/*
 * Reads polygon mesh text into a flat list of triangle corners, with ranges of that list that
 * share a group name and material. load() passes lines to parseLine(), which extends the position,
 * texture coordinate and normal lists or changes the current smoothing group and render group. For
 * a face, parseFace() resolves and checks the corners against the lists as read so far, then
 * addFace() cuts the polygon into triangles. Line order therefore matters: a face can use only
 * data that stands above it. The last group is the one being filled, and its endCorner moves
 * together with corners_.
 */
#include "engine/formats/ObjParser.h"

#include <cmath>
#include <limits>

#include "engine/formats/ObjText.h"
#include "engine/formats/RwxLineScanner.h"

namespace zk::engine {

namespace {

using zkmodelio::detail::RwxLineScanner;

constexpr std::int32_t kAbsent = -1;

// A face index part as a stream reads an int: a sign, digits, anything
// after them ignored; false when there are no digits or the value leaves
// the int range.
bool readIndexPart(std::string_view part, long long& value)
{
    std::size_t p = 0;
    bool negative = false;
    if (p < part.size() && (part[p] == '+' || part[p] == '-'))
        negative = part[p++] == '-';
    const std::size_t digits = p;
    long long magnitude = 0;
    for (; p < part.size() && part[p] >= '0' && part[p] <= '9'; ++p) {
        magnitude = magnitude * 10 + (part[p] - '0');
        // Checked at each digit, so a long run of digits cannot overflow the 64-bit value. The
        // limit is 2147483648, one above the largest int, so that the lowest int still passes; the
        // last line refuses it without a minus sign.
        if (magnitude > std::numeric_limits<std::int32_t>::max() + 1LL)
            return false;
    }
    if (p == digits)
        return false;
    value = negative ? -magnitude : magnitude;
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// Negative counts back from the end of the list as read so far, positive is
// 1-based; 0 and unreadable parts are absent (-1, or below for positions
// counted back too far, which validation refuses).
std::int32_t resolveIndex(std::string_view part, std::size_t listSize)
{
    long long value = 0;
    if (part.empty() || !readIndexPart(part, value) || value == 0)
        return kAbsent;
    // With 10 entries, -1 gives 9 and -10 gives 0, while 1 gives 0. Counting back too far, as -11
    // does, ends as absent: validateFace() refuses that for a position and treats it as "not
    // given" for a texture coordinate or normal.
    const long long resolved = value < 0 ? value + static_cast<long long>(listSize) : value - 1;
    if (resolved < 0)
        return kAbsent;
    return static_cast<std::int32_t>(std::min<long long>(resolved, std::numeric_limits<std::int32_t>::max()));
}

// An unsigned integer as a stream reads it; 0 for anything else ("off").
std::int32_t readSmoothingGroup(RwxLineScanner& scanner)
{
    std::string_view word;
    if (!scanner.word(word))
        return 0;
    std::size_t p = word.size() > 0 && word[0] == '+' ? 1 : 0;
    const std::size_t digits = p;
    unsigned long long value = 0;
    for (; p < word.size() && word[p] >= '0' && word[p] <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(word[p] - '0');
        // Stops as soon as 32 bits are exceeded. A value above the int range keeps its bit pattern
        // in the signed result, so different groups stay different.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return 0;
    }
    return p == digits ? 0 : static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

bool objReadVector3(RwxLineScanner& scanner, glm::vec3& out)
{
    out.x = scanner.readFloat();
    out.y = scanner.readFloat();
    out.z = scanner.readFloat();
    return !scanner.failed();
}

bool readVector2(RwxLineScanner& scanner, glm::vec2& out)
{
    out.x = scanner.readFloat();
    out.y = scanner.readFloat();
    return !scanner.failed();
}

// Unit length; a zero vector stays zero. Summed in double so that large
// components cannot overflow to infinity.
glm::vec3 unitLength(const glm::vec3& v)
{
    // A vector of (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8). A component of 1e30 squares to
    // 1e60, which double holds and float does not.
    const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
    // Written as a negation so that a NaN length also ends here instead of spreading through the
    // division.
    if (!(length > 0.0))
        return glm::vec3(0.0f);
    return glm::vec3(float(v.x / length), float(v.y / length), float(v.z / length));
}

} // namespace

OBJParser::OBJParser()
{
    // Faces may come before a "g" or "usemtl" line, and addFace() and the group setters use
    // groups_.back() without testing for an empty list.
    groups_.emplace_back();
}

OBJParser::~OBJParser() = default;
OBJParser::OBJParser(OBJParser&&) noexcept = default;
OBJParser& OBJParser::operator=(OBJParser&&) noexcept = default;

void OBJParser::stripComment(std::string& line)
{
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos)
        line.erase(hash);
}

bool OBJParser::load(std::istream& input)
{
    const std::string text = objtext::readAll(input);
    return load(std::string_view(text));
}

bool OBJParser::load(std::string_view text)
{
    objtext::forEachLine(text, [this](std::string_view line, unsigned int number) {
        line = objtext::withoutComment(line);
        if (!line.empty())
            parseLine(line, number);
    });
    // Success means that at least one triangle was stored; rejected faces are listed in errors_
    // and do not fail the load by themselves.
    return !corners_.empty();
}

void OBJParser::parseLine(std::string_view line, unsigned int lineNumber)
{
    RwxLineScanner scanner(line);
    std::string_view keyword;
    if (!scanner.word(keyword))
        return;
    using objtext::keywordIs;
    if (keywordIs(keyword, "v")) {
        // Read into a local, so a line with too few numbers adds no entry to the list.
        glm::vec3 position;
        if (objReadVector3(scanner, position))
            positions_.push_back(position);
    } else if (keywordIs(keyword, "f")) {
        // keyword points into line, so this difference is the offset of the first character after
        // it.
        const std::size_t rest = static_cast<std::size_t>(keyword.data() + keyword.size() - line.data());
        parseFace(line.substr(rest), lineNumber);
    } else if (keywordIs(keyword, "vt")) {
        glm::vec2 coordinate;
        // Flips the vertical axis: a v of 0.25 in the text is stored as 0.75.
        if (readVector2(scanner, coordinate))
            texCoords_.emplace_back(coordinate.x, 1.0f - coordinate.y);
    } else if (keywordIs(keyword, "vn")) {
        glm::vec3 normal;
        if (objReadVector3(scanner, normal))
            normals_.push_back(unitLength(normal));
    } else if (keywordIs(keyword, "s")) {
        smoothingGroup_ = readSmoothingGroup(scanner);
    } else if (keywordIs(keyword, "g")) {
        std::string_view name;
        if (scanner.word(name))
            setGroupName(name);
    } else if (keywordIs(keyword, "usemtl")) {
        std::string_view material;
        if (scanner.word(material))
            setGroupMaterial(material);
    } else if (keywordIs(keyword, "mtllib")) {
        // The rest of the line is one library name, so a name that contains blanks stays whole.
        std::string_view rest = line.substr(static_cast<std::size_t>(keyword.data() + keyword.size() - line.data()));
        while (!rest.empty() && objtext::isSpace(rest.front()))
            rest.remove_prefix(1);
        // A CRLF file must name the same library as an LF one.
        libraries_.emplace_back(objtext::withoutTrailingCarriageReturn(rest));
    }
}

OBJParser::Index OBJParser::parseCorner(std::string_view word) const
{
    // Splits position/texture/normal at the slashes. "3//5" has an empty middle part and so no
    // texture coordinate; "3/4" has no second slash, and the oversized length passed to substr is
    // clamped to the end of the word.
    const std::size_t first = word.find('/');
    const std::size_t second = first == std::string_view::npos ? first : word.find('/', first + 1);
    const std::string_view position = word.substr(0, first);
    const std::string_view texture = first == std::string_view::npos ? std::string_view()
                                                                     : word.substr(first + 1, second - first - 1);
    const std::string_view normal = second == std::string_view::npos ? std::string_view() : word.substr(second + 1);
    Index corner;
    corner.position = resolveIndex(position, positions_.size());
    corner.texCoord = resolveIndex(texture, texCoords_.size());
    corner.normal = resolveIndex(normal, normals_.size());
    // The group in force at this line is copied into the corner, so a later "s" line does not
    // affect faces already read.
    corner.smoothingGroup = smoothingGroup_;
    return corner;
}

void OBJParser::parseFace(std::string_view rest, unsigned int lineNumber)
{
    // face_ is a member so that its memory is reused from one face to the next; it must be cleared
    // here.
    face_.clear();
    RwxLineScanner scanner(rest);
    std::string_view word;
    while (scanner.word(word)) {
        // Tested before the push, so a face of exactly kMaxFaceCorners is accepted and one more
        // corner drops the whole face.
        if (face_.size() == kMaxFaceCorners) {
            addError(lineNumber, kFaceTooLong);
            return;
        }
        face_.push_back(parseCorner(word));
    }
    // Must come before addFace(), which indexes positions_ without checks of its own.
    if (!validateFace(face_)) {
        addError(lineNumber, kInvalidFace);
        return;
    }
    addFace(face_);
}

bool OBJParser::validateFace(const std::vector<Index>& corners) const
{
    for (const Index& corner : corners) {
        // A position is required, while a negative texture coordinate or normal means "absent" and
        // passes.
        if (corner.position < 0 || static_cast<std::size_t>(corner.position) >= positions_.size())
            return false;
        if (corner.texCoord >= 0 && static_cast<std::size_t>(corner.texCoord) >= texCoords_.size())
            return false;
        if (corner.normal >= 0 && static_cast<std::size_t>(corner.normal) >= normals_.size())
            return false;
    }
    return true;
}

void OBJParser::addFace(const std::vector<Index>& corners)
{
    // Points and lines, including a face with no corners, pass validation and are dropped here
    // without an error entry.
    if (corners.size() < 3)
        return;
    RenderGroup& group = groups_.back();
    // A triangle needs no splitting and keeps its corner order.
    if (corners.size() == 3) {
        corners_.insert(corners_.end(), corners.begin(), corners.end());
        group.endCorner += 3;
        return;
    }
    outline_.clear();
    ids_.clear();
    for (std::size_t i = 0; i < corners.size(); ++i) {
        outline_.push_back(positions_[static_cast<std::size_t>(corners[i].position)]);
        // The id is the corner's place in this face, not its position index, so the splitter's
        // result leads back to the full corner with its texture coordinate, normal and smoothing
        // group.
        ids_.push_back(static_cast<int>(i));
    }
    triangles_.clear();
    if (!splitter_)
        splitter_ = std::make_unique<zkmodelio::PolygonSplitter>();
    // When the split fails, neither corners_ nor the group has been changed, so the face leaves no
    // partial triangles.
    if (!splitter_->split(outline_, ids_, triangles_))
        return;
    for (const int id : triangles_)
        corners_.push_back(corners[static_cast<std::size_t>(id)]);
    // Three ids make one triangle, so a quad cut into two adds 6. This must match what was
    // appended to corners_, or later groups would start at the wrong corner.
    group.endCorner += static_cast<unsigned int>(triangles_.size());
}

void OBJParser::addError(unsigned int line, const char* message)
{
    errors_.emplace_back(line, message);
}

void OBJParser::setGroupName(std::string_view name)
{
    RenderGroup& last = groups_.back();
    // Compared with the last group alone: the names a, b, a with faces between them give three
    // groups.
    if (last.name == name)
        return;
    // A group without corners is renamed in place, so successive "g" lines leave no empty ranges
    // behind.
    if (last.firstCorner == last.endCorner) {
        last.name.assign(name);
        return;
    }
    RenderGroup next;
    next.name.assign(name);
    next.material = last.material;
    // Starts where the previous group ends, so the ranges follow one another in corners_ without
    // gaps.
    next.firstCorner = next.endCorner = last.endCorner;
    groups_.push_back(std::move(next));
}

void OBJParser::setGroupMaterial(std::string_view material)
{
    RenderGroup& last = groups_.back();
    if (last.material == material)
        return;
    if (last.firstCorner == last.endCorner) {
        last.material.assign(material);
        return;
    }
    RenderGroup next;
    // Copied while last is still valid: push_back may move the groups, after which the reference
    // must not be used. A material change keeps the group name, so one named group can span
    // several ranges.
    next.name = last.name;
    next.material.assign(material);
    next.firstCorner = next.endCorner = last.endCorner;
    groups_.push_back(std::move(next));
}

} // namespace zk::engine
