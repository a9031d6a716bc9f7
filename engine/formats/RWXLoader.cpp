/*
 * Parses RWX model text and turns it into flat triangle lists ready to draw. The constructor runs
 * the whole load: LineReader cuts the stream into lines, stripComment shortens them, and
 * readCommand matches the first word against a keyword table and passes the operands to an
 * RwxModelBuilder. Once the input ends, an RwxFlattener turns the built model into indexed arrays,
 * which Load expands to one vertex per corner and orders by group. Flattener and arrays are leased
 * per thread, so a nested load must get separate ones. Problems go to the caller's handler with a
 * line number, or to the log.
 */
#include "engine/formats/RWXLoader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include <glm/mat4x4.hpp>

#include "engine/formats/RwxLimits.h"
#include "engine/formats/RwxLineScanner.h"
#include "engine/formats/RwxModelBuilder.h"
#include "foundation/Log.h"

namespace {

using zkmodelio::RwxModelBuilder;
using zkmodelio::detail::RwxLineScanner;

// Pi / 180: a Rotate angle of 90 degrees reaches the builder as about 1.5708.
constexpr float kDegreesToRadians = 0.017453292f;
// Polygons with more corners are cut to this many.
constexpr int kMaxPolygonCorners = 255;
// Size of one read. A line that ends in the chunk it began in is handed out without a copy; one
// that crosses a chunk border, or ends the input without a newline, goes through carry_.
constexpr std::size_t kRwxReadChunk = 64 * 1024;
// Flat vertices whose memory a loader thread keeps for its next model.
constexpr std::size_t kRetainedVertices = 1u << 16;

// Hands out the lines of a stream one at a time, without their line end
// ("\n" or "\r\n"), holding at most one chunk and one line in memory.
class LineReader {
public:
    explicit LineReader(std::istream& input) : input_(input), buffer_(kRwxReadChunk) {}

    // False at the end of the input. The line stays valid, and may be
    // changed, until the next call. A line longer than the limit comes back
    // empty with tooLong set; the rest of it is skipped.
    bool next(std::span<char>& line, bool& tooLong)
    {
        tooLong = false;
        carry_.clear();
        bool carrying = false; // the line spans chunks and is gathered in carry_
        // Each pass takes one piece of the line: up to the newline if the chunk has one, otherwise
        // the rest of the chunk, after which the next pass refills the buffer.
        for (;;) {
            if (begin_ == end_ && !fill()) {
                // Input that ends in a newline yields no extra empty line, while an unfinished
                // last line is still returned: "a\nb" gives "a", then "b", then false.
                if (!carrying)
                    return false;
                break;
            }
            char* start = buffer_.data() + begin_;
            auto* newline = static_cast<char*>(std::memchr(start, '\n', end_ - begin_));
            const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : end_ - begin_;
            if (newline && !carrying) {
                // The whole line lies in the chunk: hand it out in place.
                begin_ += length + 1;
                // The length still includes a carriage return here, so a CRLF line reaches the
                // limit one character sooner than its text would.
                tooLong = length > zkmodelio::rwx::limits::kMaxLineLength;
                line = tooLong ? std::span<char>() : std::span<char>(start, length);
                dropCarriageReturn(line);
                return true;
            }
            carrying = true;
            // Checked before appending, so carry_ never grows past the limit. Once tooLong is set,
            // later pieces only move begin_ forward until the newline is found.
            if (!tooLong && carry_.size() + length > zkmodelio::rwx::limits::kMaxLineLength) {
                tooLong = true;
                carry_.clear();
            }
            if (!tooLong)
                carry_.append(start, length);
            begin_ += length;
            if (newline) {
                ++begin_;
                break;
            }
        }
        line = std::span<char>(carry_.data(), carry_.size());
        // This has to wait until the pieces are joined: "\r" may be the last byte of one chunk and
        // "\n" the first of the next.
        dropCarriageReturn(line);
        return true;
    }

private:
    static void dropCarriageReturn(std::span<char>& line)
    {
        if (!line.empty() && line.back() == '\r')
            line = line.first(line.size() - 1);
    }

    bool fill()
    {
        // Remembered from the read that hit the end, so a finished or failed stream is not read
        // again.
        if (eof_)
            return false;
        input_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        begin_ = 0;
        // A final short read sets the stream's fail state but still delivers bytes, so success is
        // judged by the count and not by the stream.
        end_ = static_cast<std::size_t>(input_.gcount());
        if (!input_)
            eof_ = true;
        return end_ > 0;
    }

    std::istream& input_;
    // Lines handed out in place point into this buffer, and the next fill() overwrites them.
    std::vector<char> buffer_;
    std::string carry_;
    // The unread bytes are [begin_, end_); when the two are equal the chunk is used up.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// What one thread keeps between the models it reads.
struct FlattenScratch {
    zkmodelio::RwxFlattener flattener;
    zkmodelio::FlattenedRwxData flat;

    // After an unusually large model, give its memory back.
    void trim()
    {
        if (flat.vertices.capacity() > kRetainedVertices) {
            flat.vertices = {};
            flat.indices = {};
        }
        flattener.trim(kRetainedVertices);
    }
};

// The calling thread's scratch, or a fresh one while the thread's is in use
// (a reading started from within an error handler).
class ScratchLease {
public:
    // The first lease on a thread finds busy_ false and takes the shared scratch. A nested one
    // finds it true, and its destructor then leaves the flag alone, because the outer lease still
    // needs it.
    ScratchLease() : holds_(!busy_) { busy_ = true; }
    ~ScratchLease()
    {
        if (holds_)
            busy_ = false;
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;

    FlattenScratch& get()
    {
        if (holds_)
            return shared_;
        // Built on first use, so a lease that holds the shared scratch never pays for a second
        // one.
        if (!own_)
            own_.emplace();
        return *own_;
    }

private:
    // Being thread_local, the scratch and its flag need no lock; they guard only against re-entry
    // on the same thread.
    static inline thread_local FlattenScratch shared_;
    static inline thread_local bool busy_ = false;
    bool holds_;
    std::optional<FlattenScratch> own_;
};

// Several spellings may map to one value, as "quad" and "quadext" do, so a synonym needs only a
// new table row.
enum class Command {
    Vertex,
    Quad,
    Triangle,
    Polygon,
    Texture,
    Surface,
    Ambient,
    Diffuse,
    Specular,
    Opacity,
    Color,
    GeometrySampling,
    LightSampling,
    MaterialMode,
    AddMaterialMode,
    RemoveMaterialMode,
    Tag,
    ClumpBegin,
    ClumpEnd,
    ProtoBegin,
    ProtoEnd,
    ProtoInstance,
    Identity,
    Translate,
    Scale,
    Rotate,
    Transform,
    AxisAlignment,
    TransformBegin,
    TransformEnd,
};

struct Keyword {
    // Has to be lower case, since equalsIgnoreCase folds only the word from the file; a capital
    // here would never match.
    std::string_view name; // lower case
    Command command;
};

// The most frequent first: a line's keyword is looked for in order.
constexpr Keyword kKeywords[] = {
    {"vertex", Command::Vertex},
    {"quad", Command::Quad},
    {"triangle", Command::Triangle},
    {"polygon", Command::Polygon},
    {"texture", Command::Texture},
    {"color", Command::Color},
    {"surface", Command::Surface},
    {"opacity", Command::Opacity},
    {"lightsampling", Command::LightSampling},
    {"materialmode", Command::MaterialMode},
    {"transformbegin", Command::TransformBegin},
    {"transformend", Command::TransformEnd},
    {"translate", Command::Translate},
    {"rotate", Command::Rotate},
    {"scale", Command::Scale},
    {"clumpbegin", Command::ClumpBegin},
    {"clumpend", Command::ClumpEnd},
    {"protoinstance", Command::ProtoInstance},
    {"tag", Command::Tag},
    {"vertexext", Command::Vertex},
    {"quadext", Command::Quad},
    {"triangleext", Command::Triangle},
    {"textureext", Command::Texture},
    {"ambient", Command::Ambient},
    {"diffuse", Command::Diffuse},
    {"specular", Command::Specular},
    {"geometrysampling", Command::GeometrySampling},
    {"materialmodes", Command::MaterialMode},
    {"addmaterialmode", Command::AddMaterialMode},
    {"removematerialmode", Command::RemoveMaterialMode},
    {"protobegin", Command::ProtoBegin},
    {"protoend", Command::ProtoEnd},
    {"protoinstancegeometry", Command::ProtoInstance},
    {"identity", Command::Identity},
    {"transform", Command::Transform},
    {"axisalignment", Command::AxisAlignment},
};

// Lets readCommand turn away longer words before searching the table. A longer keyword added to
// the table must raise this, or it will never be found.
constexpr std::size_t kLongestKeyword = 21; // "protoinstancegeometry"

bool equalsIgnoreCase(std::string_view word, std::string_view lower)
{
    if (word.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

// A prelight component: times 255, cut to an integer, modulo 256.
std::uint8_t prelightByte(float component)
{
    // For example 0.5 gives 127.5 and is cut to 127, and 1.0 gives 255.
    const float scaled = std::trunc(component * 255.0f);
    // Floats this large are multiples of 256; NaN and infinities give 0.
    if (!(std::fabs(scaled) < 2147483648.0f))
        return 0;
    // Out-of-range values wrap instead of clamping: 2.0 gives 510, which becomes 254. The step
    // through long long keeps negative values defined, so -1.0 gives -255 and becomes 1.
    return static_cast<std::uint8_t>(static_cast<long long>(scaled) & 0xFF);
}

// Removes comments: text from "#" on, except that "#!" hides nothing.
std::string_view stripComment(std::span<char> line)
{
    char* const begin = line.data();
    char* const end = begin + line.size();
    char* hash = static_cast<char*>(std::memchr(begin, '#', line.size()));
    while (hash != nullptr) {
        if (hash + 1 < end && hash[1] == '!') {
            // Both characters are blanked in place, which is why the line must be writable, and
            // the search goes on behind them. "#!quad 1 2 3 4 # x" becomes "  quad 1 2 3 4 ", so
            // the command runs and only the later comment is cut.
            hash[0] = ' ';
            hash[1] = ' ';
            hash = static_cast<char*>(std::memchr(hash + 2, '#', static_cast<std::size_t>(end - hash - 2)));
        } else {
            return std::string_view(begin, static_cast<std::size_t>(hash - begin));
        }
    }
    return std::string_view(begin, line.size());
}

// The optional "tag n" after a face's vertex numbers.
int readFaceTag(RwxLineScanner& scanner)
{
    std::string_view word;
    // Consumes one word even when it is not "tag", so call this after the vertex numbers have been
    // read. Without a tag the face gets 0.
    if (scanner.word(word) && equalsIgnoreCase(word, "tag"))
        return scanner.readInt();
    return 0;
}

std::string readLowerWord(RwxLineScanner& scanner)
{
    std::string word;
    scanner.word(word);
    zkmodelio::detail::toLowerAscii(word);
    return word;
}

void readVertex(RwxLineScanner& scanner, RwxModelBuilder& builder)
{
    const float x = scanner.readFloat();
    const float y = scanner.readFloat();
    const float z = scanner.readFloat();
    float u = 0.0f;
    float v = 0.0f;
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    std::string_view option;
    // Options may come in any order. An unknown word is skipped by itself, and its operands are
    // then read as words that match no option either.
    while (scanner.word(option)) {
        if (equalsIgnoreCase(option, "uv")) {
            scanner.readFloat(u);
            scanner.readFloat(v);
        } else if (equalsIgnoreCase(option, "prelight")) {
            scanner.readFloat(r);
            scanner.readFloat(g);
            scanner.readFloat(b);
            // Handed over before addVertex below, and only when the option is present; the vertex
            // call itself carries no colour.
            builder.setPrelightColor(prelightByte(r), prelightByte(g), prelightByte(b));
        }
    }
    builder.addVertex(x, y, z, u, v);
}

void readTexture(RwxLineScanner& scanner, RwxModelBuilder& builder)
{
    const std::string name = readLowerWord(scanner);
    // The name is already lower case, so "NULL" works too. Four empty names are passed on, and any
    // options after it are not read.
    if (name == "null") {
        builder.setTextures({}, {}, {}, {});
        return;
    }
    std::string mask;
    std::string normal;
    std::string specular;
    std::string_view option;
    while (scanner.word(option)) {
        // These names keep the case they have in the file, unlike the texture name, which
        // readLowerWord has folded.
        if (equalsIgnoreCase(option, "mask"))
            scanner.word(mask);
        else if (equalsIgnoreCase(option, "norm") || equalsIgnoreCase(option, "normal"))
            scanner.word(normal);
        else if (equalsIgnoreCase(option, "spec") || equalsIgnoreCase(option, "specular"))
            scanner.word(specular);
    }
    builder.setTextures(name, mask, normal, specular);
}

void readPolygon(RwxLineScanner& scanner, RwxModelBuilder& builder)
{
    int count = scanner.readInt();
    // The cut keeps the loop below inside the fixed array. A zero or negative count reads no
    // numbers and is passed on unchanged.
    if (count > kMaxPolygonCorners)
        count = kMaxPolygonCorners;
    std::array<int, kMaxPolygonCorners> numbers{};
    for (int i = 0; i < count; ++i)
        numbers[static_cast<std::size_t>(i)] = scanner.readInt();
    const int tag = readFaceTag(scanner);
    builder.addPolygon(count, numbers.data(), tag);
}

void readSurface(RwxLineScanner& scanner, RwxModelBuilder& builder)
{
    const float ambient = scanner.readFloat();
    const float diffuse = scanner.readFloat();
    // Covers the short form with a single number: "surface 0.5" sets all three coefficients to
    // 0.5. The check comes before the third read, so a missing specular value does not trigger it.
    if (scanner.failed()) {
        builder.setSurface(ambient, ambient, ambient);
        return;
    }
    const float specular = scanner.readFloat();
    builder.setSurface(ambient, diffuse, specular);
}

void readTransform(RwxLineScanner& scanner, RwxModelBuilder& builder)
{
    std::array<float, 16> numbers{};
    for (float& number : numbers)
        number = scanner.readFloat();
    // Column by column; the 16th number and the bottom row are not used.
    glm::mat4 matrix(1.0f);
    // glm indexes column first, then row: number 13 (from 0) goes to matrix[3][1], the y part of
    // the translation.
    for (int i = 0; i < 15; ++i)
        matrix[i / 4][i % 4] = numbers[static_cast<std::size_t>(i)];
    // Numbers 3, 7 and 11 were just written into the bottom row. Resetting it to 0 0 0 1 keeps the
    // matrix affine, so it cannot introduce perspective.
    matrix[0][3] = 0.0f;
    matrix[1][3] = 0.0f;
    matrix[2][3] = 0.0f;
    matrix[3][3] = 1.0f;
    builder.transform(matrix);
}

// One line, comments already removed.
void readCommand(std::string_view text, RwxModelBuilder& builder, bool& facer)
{
    RwxLineScanner scanner(text);
    std::string_view first;
    // A blank line, or one that held only a comment, has no first word and ends here.
    if (!scanner.word(first) || first.size() > kLongestKeyword)
        return;
    const Keyword* found = nullptr;
    for (const Keyword& keyword : kKeywords) {
        if (equalsIgnoreCase(first, keyword.name)) {
            found = &keyword;
            break;
        }
    }
    // Unknown keywords are ignored without an error.
    if (found == nullptr)
        return;

    switch (found->command) {
    case Command::Vertex:
        readVertex(scanner, builder);
        break;
    case Command::Quad: {
        std::array<int, 4> numbers{};
        for (int& number : numbers)
            number = scanner.readInt();
        const int tag = readFaceTag(scanner);
        builder.addQuad(numbers.data(), tag);
        break;
    }
    case Command::Triangle: {
        std::array<int, 3> numbers{};
        for (int& number : numbers)
            number = scanner.readInt();
        const int tag = readFaceTag(scanner);
        builder.addTriangle(numbers.data(), tag);
        break;
    }
    case Command::Polygon:
        readPolygon(scanner, builder);
        break;
    case Command::Texture:
        readTexture(scanner, builder);
        break;
    case Command::Surface:
        readSurface(scanner, builder);
        break;
    case Command::Ambient:
        builder.setAmbient(scanner.readFloat());
        break;
    case Command::Diffuse:
        builder.setDiffuse(scanner.readFloat());
        break;
    case Command::Specular:
        builder.setSpecular(scanner.readFloat());
        break;
    case Command::Opacity:
        builder.setOpacity(scanner.readFloat());
        break;
    case Command::Color: {
        const float r = scanner.readFloat();
        const float g = scanner.readFloat();
        const float b = scanner.readFloat();
        builder.setColor(r, g, b);
        break;
    }
    case Command::GeometrySampling: {
        std::string mode;
        scanner.word(mode);
        builder.setGeometrySampling(mode);
        break;
    }
    case Command::LightSampling:
        builder.setLightSampling(readLowerWord(scanner));
        break;
    case Command::MaterialMode:
        builder.setMaterialMode(readLowerWord(scanner));
        break;
    case Command::AddMaterialMode:
        builder.addMaterialMode(readLowerWord(scanner));
        break;
    case Command::RemoveMaterialMode:
        builder.removeMaterialMode(readLowerWord(scanner));
        break;
    case Command::Tag:
        builder.setTag(scanner.readInt());
        break;
    case Command::ClumpBegin:
        builder.beginClump();
        break;
    case Command::ClumpEnd:
        builder.endClump();
        break;
    case Command::ProtoBegin:
        builder.beginProto(readLowerWord(scanner));
        break;
    case Command::ProtoEnd:
        builder.endProto();
        break;
    case Command::ProtoInstance:
        builder.addProtoInstance(readLowerWord(scanner));
        break;
    case Command::Identity:
        builder.setIdentity();
        break;
    case Command::Translate: {
        const float x = scanner.readFloat();
        const float y = scanner.readFloat();
        const float z = scanner.readFloat();
        builder.translate(x, y, z);
        break;
    }
    case Command::Scale: {
        const float x = scanner.readFloat();
        const float y = scanner.readFloat();
        const float z = scanner.readFloat();
        builder.scale(x, y, z);
        break;
    }
    case Command::Rotate: {
        const float x = scanner.readFloat();
        const float y = scanner.readFloat();
        const float z = scanner.readFloat();
        const float degrees = scanner.readFloat();
        builder.rotate(x, y, z, degrees * kDegreesToRadians);
        break;
    }
    case Command::Transform:
        readTransform(scanner, builder);
        break;
    case Command::AxisAlignment:
        // Any word other than "none" switches it on. The flag belongs to the whole model, so the
        // last such line in the file decides.
        facer = readLowerWord(scanner) != "none";
        break;
    case Command::TransformBegin:
        builder.beginTransform();
        break;
    case Command::TransformEnd:
        builder.endTransform();
        break;
    }
}

} // namespace

CRWXLoader::CRWXLoader(std::istream& input) : CRWXLoader(input, nullptr) {}

// The handler is stored before Load runs, so it receives errors from the first line on. It is
// called while the object is still being constructed.
CRWXLoader::CRWXLoader(std::istream& input, ErrorHandler handler) : handler_(std::move(handler))
{
    Load(input);
}

void CRWXLoader::reportError(int line, const char* message)
{
    LOG_WARNING("RWX error on line %d: %s\n", line, message);
}

void CRWXLoader::error(int line, const std::string& message) const
{
    // An unset handler, as the one-argument constructor leaves it, sends the message to the log
    // instead.
    if (handler_)
        handler_(line, message);
    else
        reportError(line, message.c_str());
}

void CRWXLoader::Load(std::istream& input)
{
    // Results of an earlier load are dropped first. The flag needs this as well, because only an
    // axis alignment line would change it.
    facer = false;
    groups.clear();
    vertices.clear();
    clumpInfos.clear();

    int line = 0;
    RwxModelBuilder builder;
    // The line number is captured by reference, so each builder error carries the line being read
    // when it is raised.
    builder.setErrorHandler([this, &line](const std::string& message) { error(line, message); });

    LineReader reader(input);
    std::span<char> text;
    bool tooLong = false;
    while (reader.next(text, tooLong)) {
        // Counted before the length check, so skipped lines do not shift the numbers reported for
        // later ones.
        ++line;
        if (tooLong) {
            error(line, "line too long");
            continue;
        }
        readCommand(stripComment(text), builder, facer);
    }

    // A loader thread reads model after model; its flattener and flat arrays
    // keep their memory from one to the next instead of growing it anew. An
    // error handler that reads another model meanwhile gets its own.
    ScratchLease lease;
    FlattenScratch& scratch = lease.get();
    zkmodelio::FlattenedRwxData& flat = scratch.flat;
    zkmodelio::RwxFlattener& flattener = scratch.flattener;
    // Empties what the thread's previous model left behind; clear() keeps the capacity, which is
    // the point of sharing the arrays.
    flat.vertices.clear();
    flat.indices.clear();
    flattener.setErrorHandler([this, &line](const std::string& message) { error(line, message); });
    flattener.exportModel(builder.model(), flat);
    // The flattener outlives this call, while the handler refers to the local line and to this
    // loader, so it must not stay installed.
    flattener.setErrorHandler(nullptr);

    // One vertex per triangle corner: the drawing code wants plain triangle lists.
    vertices.reserve(flat.indices.size());
    // A quad cut into two triangles has 4 vertices and 6 indices here, and becomes 6 entries in
    // vertices.
    for (int index : flat.indices)
        vertices.push_back(flat.vertices[static_cast<std::size_t>(index)]);

    // Opaque groups without a mask first, so that blended ones draw last;
    // each set keeps the file's order.
    groups = std::move(flat.groups);
    // Groups A (opaque), B (opacity 0.5), C (opaque with a mask) and D (opaque) end up as A, D, B,
    // C. An unstable partition could shuffle the blended ones, whose drawing order shows.
    std::stable_partition(groups.begin(), groups.end(),
                          [](const rwx_group& group) { return group.mask.empty() && group.opacity >= 1.0f; });

    boundingBoxMin = flat.boundsMin;
    boundingBoxMax = flat.boundsMax;
    boundingRadius = flat.radius;
    clumpInfos = std::move(flat.clumps);
    // A moved-from vector has unspecified contents, so both are emptied before the scratch serves
    // the next model.
    flat.groups.clear();
    flat.clumps.clear();
    scratch.trim();
}
