/*
 * Paints, models and synthesises a small village, packs it into a folder of files, and serves
 * files from a folder over HTTP on loopback. Painters hand the image encoders one pixel at a time,
 * and the model functions return RWX text that writeObjectPath zips. village() is the single list
 * of placed objects: demoFixture writes it out as text lines and demoObjectCount counts it, so the
 * two agree. Model names in that list must match the files writeObjectPath writes. The server
 * answers on its own thread, which its destructor wakes through a pipe and joins.
 */
#include "tools/testserver/DemoWorld.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "foundation/Log.h"
#include "tools/testserver/DemoAvatars.h"
#include "tools/testserver/DemoFiles.h"
#include "tools/testserver/DemoNoise.h"
#include "tools/testserver/DemoRwx.h"
#include "tools/testserver/DemoTrees.h"

namespace quelora::testserver::demo {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Width and height of each image in pixels. Beams, roof tiles, stones, foliage cells and waves
// repeat at divisors of 64, which lets them meet at the image's edges; another size could bring
// seams.
constexpr int kTextureSize = 64;
constexpr int kJpegQuality = 88;
constexpr int kSoundRate = 22050;
// The trees' models: two firs to every oak in the woods.
constexpr const char* kFirModel = "tree1.rwx";
constexpr const char* kOakModel = "tree2.rwx";
// Where the object path keeps its models, as the client asks for them.
constexpr const char* kModelsPrefix = "/models/";

// ---- images ----------------------------------------------------------------

struct Rgba {
    uint8_t r, g, b, a;
};

using Painter = std::function<Rgba(int x, int y)>;

// Clamps before the cast to a byte: without it a brightened 260 would wrap round to 4 and show as
// a dark speck.
uint8_t channel(double v)
{
    return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// Scales a colour by a noise value n in 0..1, where 0.5 leaves it as it is. With amount 0.5 the
// factor runs from 0.75 to 1.25, so a channel of 100 lands between 75 and 125.
Rgba shade(double r, double g, double b, double n, double amount)
{
    const double f = 1.0 + (n - 0.5) * amount;
    return {channel(r * f), channel(g * f), channel(b * f), 255};
}

// Encodes row by row in memory. The painter's alpha is dropped, since JPEG has no such channel.
std::string jpeg(const Painter& paint)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The library allocates the buffer and may replace it as it grows; pointer and size are final
    // only after jpeg_finish_compress, and the caller frees it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = kTextureSize;
    info.image_height = kTextureSize;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; the quality then
    // adjusts the tables the defaults put in place.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(kTextureSize * 3);
    for (int y = 0; y < kTextureSize; ++y) {
        for (int x = 0; x < kTextureSize; ++x) {
            const Rgba p = paint(x, y);
            row[x * 3] = p.r;
            row[x * 3 + 1] = p.g;
            row[x * 3 + 2] = p.b;
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char*>(buffer), size);
    free(buffer);
    return out;
}

// Writes length, type, data and checksum. The length counts the data alone, while the CRC covers
// type and data, which is why those two are joined first. The type must have four characters.
void pngChunk(std::string& out, const char* type, const std::string& data)
{
    put32be(out, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32be(out, crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
}

// Each row is a filter byte followed by 64 RGBA pixels, 257 bytes, so 16448 bytes go into the
// compressor.
std::string png(const Painter& paint)
{
    std::string raw;
    for (int y = 0; y < kTextureSize; ++y) {
        raw += '\0'; // no filter
        for (int x = 0; x < kTextureSize; ++x) {
            const Rgba p = paint(x, y);
            raw += static_cast<char>(p.r);
            raw += static_cast<char>(p.g);
            raw += static_cast<char>(p.b);
            raw += static_cast<char>(p.a);
        }
    }
    // compressBound gives the largest size the packed data can take; compress then sets packedSize
    // to the real one, and the string is cut to it so that no padding enters the chunk.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    std::string header;
    put32be(header, kTextureSize);
    put32be(header, kTextureSize);
    header += static_cast<char>(8); // bit depth
    header += static_cast<char>(6); // RGBA
    // Compression method, filter method and interlacing, all 0, complete the 13 bytes of the
    // header.
    header += std::string(3, '\0');
    std::string out = "\x89PNG\r\n\x1a\n";
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", "");
    return out;
}

// ---- sound -----------------------------------------------------------------

// Two seconds of bird calls: short falling chirps over quiet air.
std::string birdsWave()
{
    const int samples = kSoundRate * 2;
    std::string pcm;
    for (int i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / kSoundRate;
        double value = 0.0;
        // The starts lie further apart than the 0.12 seconds a chirp lasts, so at most one sounds
        // at a time. The value thus stays within 0.5 either way and the samples within 10000, well
        // inside 16 bits.
        for (const double start : {0.1, 0.35, 0.9, 1.05, 1.5}) {
            const double local = t - start;
            if (local < 0.0 || local > 0.12)
                continue;
            // The phase grows with local times this value, so the pitch heard falls twice as fast
            // as the formula suggests: from 4200 Hz at the start to 4200 - 18000 * 0.12 = 2040 Hz
            // at the end.
            const double frequency = 4200.0 - 9000.0 * local;
            // Half a sine wave, zero at both ends, so that a chirp starts and stops without a
            // click.
            const double envelope = std::sin(kPi * local / 0.12);
            value += 0.5 * envelope * std::sin(2.0 * kPi * frequency * local);
        }
        // Goes through int16_t and then uint16_t to keep the two's-complement bits of negative
        // samples: -1 is written as 65535.
        put16(pcm, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value * 20000.0))));
    }
    std::string out = "RIFF";
    // The RIFF size leaves out the 8 bytes up to and including itself: 4 for WAVE, 24 for the
    // format chunk and 8 for the data chunk's head make 36, plus the samples.
    put32(out, 36 + static_cast<uint32_t>(pcm.size()));
    out += "WAVEfmt ";
    put32(out, 16);
    // Format 1 is PCM, followed by one channel, the sample rate, the bytes per second, the bytes
    // per sample frame and the bits per sample. A change of rate or width must reach these fields
    // together.
    put16(out, 1);
    put16(out, 1);
    put32(out, kSoundRate);
    put32(out, kSoundRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, static_cast<uint32_t>(pcm.size()));
    return out + pcm;
}

// ---- models ----------------------------------------------------------------

// RWX text of simple shapes, one clump per model.

std::string houseModel(double w, double d, double h)
{
    Rwx m;
    m.material("wall").box(w, h, d);
    // A gabled roof along x.
    m.material("roof");
    // The roof overhangs the walls by 0.02 at the gables and 0.03 at the eaves, and its ridge runs
    // at z = 0. For the first house, d = 0.4 and h = 0.3 put the ridge at 0.48.
    const double x0 = -w / 2 - 0.02, x1 = w / 2 + 0.02, z0 = -d / 2 - 0.03, z1 = d / 2 + 0.03, top = h + d * 0.45;
    const double front[4][3] = {{x0, h, z1}, {x1, h, z1}, {x1, top, 0}, {x0, top, 0}};
    const double back[4][3] = {{x1, h, z0}, {x0, h, z0}, {x0, top, 0}, {x1, top, 0}};
    m.quad(front, 2, 1).quad(back, 2, 1);
    m.material("wall");
    // The two gable triangles close the gap between wall and ridge. They use the wall's own width
    // rather than the roof's, and their corners run in opposite directions so that each faces
    // outward.
    const double l1[3] = {-w / 2, h, -d / 2}, l2[3] = {-w / 2, h, d / 2}, l3[3] = {-w / 2, top, 0};
    const double r1[3] = {w / 2, h, d / 2}, r2[3] = {w / 2, h, -d / 2}, r3[3] = {w / 2, top, 0};
    m.triangle(l1, l2, l3).triangle(r1, r2, r3);
    // A door on the front.
    m.material("", 0.35, 0.2, 0.1);
    // Stands 0.002 in front of the wall, since two faces in the same plane would flicker.
    const double door[4][3] = {
        {-0.03, 0, d / 2 + 0.002}, {0.03, 0, d / 2 + 0.002}, {0.03, 0.11, d / 2 + 0.002}, {-0.03, 0.11, d / 2 + 0.002}};
    m.quad(door);
    return m.text();
}

std::string flatModel(const std::string& texture, double size, double y, double repeat)
{
    Rwx m;
    m.material(texture);
    const double s = size / 2;
    // Corners run counter-clockwise seen from above, so the face shows upward. Callers give
    // ground, paths and pond different heights (0, 0.003 and 0.006) to keep them out of one plane.
    const double q[4][3] = {{-s, y, s}, {s, y, s}, {s, y, -s}, {-s, y, -s}};
    m.quad(q, repeat, repeat);
    return m.text();
}

std::string signModel()
{
    Rwx m;
    m.material("", 0.45, 0.3, 0.15).box(0.02, 0.12, 0.02);
    // Tag 100 marks the front board alone. It is written with each quad until changed, so it is
    // set back to 0 before the back board.
    m.material("", 0.9, 0.85, 0.7).tag(100);
    const double board[4][3] = {{-0.12, 0.1, 0.012}, {0.12, 0.1, 0.012}, {0.12, 0.2, 0.012}, {-0.12, 0.2, 0.012}};
    m.quad(board);
    m.tag(0).material("", 0.45, 0.3, 0.15);
    const double backBoard[4][3] = {{0.12, 0.1, 0.008}, {-0.12, 0.1, 0.008}, {-0.12, 0.2, 0.008}, {0.12, 0.2, 0.008}};
    m.quad(backBoard);
    return m.text();
}

std::string lampModel()
{
    Rwx m;
    m.material("", 0.2, 0.2, 0.22).box(0.015, 0.22, 0.015);
    m.material("", 1.0, 0.9, 0.5).box(0.04, 0.04, 0.04, 0.22);
    return m.text();
}

std::string wellModel()
{
    Rwx m;
    m.material("stones.png").box(0.14, 0.06, 0.14);
    // The post starts on top of the stones at 0.06 and is 0.14 high, so it ends at 0.2, where the
    // roof begins.
    m.material("", 0.45, 0.3, 0.15).box(0.012, 0.14, 0.012, 0.06);
    m.material("roof").box(0.18, 0.015, 0.1, 0.2);
    return m.text();
}

// ---- textures ---------------------------------------------------------------

Rgba grass(int x, int y)
{
    // Fine grain and patches 4 pixels wide; the weights 0.7 and 0.3 add up to 1, which keeps the
    // sum in the 0..1 that shade expects.
    return shade(70, 130, 50, noise(x, y, 1) * 0.7 + noise(x / 4, y / 4, 2) * 0.3, 0.5);
}
Rgba wall(int x, int y)
{
    const bool beam = x % 32 < 3 || y % 32 < 3;
    return beam ? shade(90, 60, 35, noise(x, y, 3), 0.3) : shade(225, 210, 180, noise(x, y, 4), 0.15);
}
Rgba roof(int x, int y)
{
    // Rows are 8 pixels high and each is shifted by 4 against the one before. After four rows the
    // shift is a full 16, so the pattern repeats every 32 pixels.
    const bool gap = y % 8 == 0 || (x + (y / 8) * 4) % 16 == 0;
    return gap ? Rgba{90, 30, 20, 255} : shade(170, 60, 40, noise(x, y, 5), 0.3);
}
Rgba bark(int x, int y)
{
    // Dividing y by 6 gives six rows the same noise, which draws the grain out into upright
    // streaks.
    return shade(100, 70, 40, noise(x, y / 6, 6), 0.6);
}
// Foliage that tiles: clumps of leaves or needles, light in their middles
// and dark where they meet, one clump around each of a grid of points
// scattered in their cells (the grid wraps at the image's edges).
Rgba foliage(int x, int y, const Rgba& colour, int cell, int seed)
{
    const int cells = kTextureSize / cell;
    double nearest = kTextureSize, second = kTextureSize;
    int clump = 0;
    // A scattered point stays inside its own cell, so the pixel's cell and its eight neighbours
    // are searched for the two nearest.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int gx = x / cell + dx, gy = y / cell + dy;
            // Noise is looked up by the wrapped cell but the position uses the unwrapped one. At x
            // = 0 with cells of 8, the left neighbour is cell -1: it takes the scatter of cell 7
            // and lies just outside the image, as in the next tile.
            const int wx = (gx + cells) % cells, wy = (gy + cells) % cells;
            const double px = (gx + noise(wx, wy, seed)) * cell, py = (gy + noise(wx, wy, seed + 1)) * cell;
            const double d = std::hypot(x + 0.5 - px, y + 0.5 - py);
            if (d < nearest) {
                second = nearest;
                nearest = d;
                clump = wy * cells + wx;
            } else if (d < second) {
                second = d;
            }
        }
    // Where two clumps meet, both distances are equal and the light is 0.55; it reaches 1 once the
    // second point is 3 pixels further away than the nearest.
    const double light = 0.55 + 0.45 * std::fmin(1.0, (second - nearest) / 3.0);
    const double tone = light * (0.8 + 0.4 * noise(clump, 0, seed + 2));
    return shade(colour.r * tone, colour.g * tone, colour.b * tone, noise(x, y, seed + 3), 0.3);
}
Rgba leaves(int x, int y)
{
    return foliage(x, y, {70, 130, 45, 255}, 8, 7);
}
Rgba needles(int x, int y)
{
    return foliage(x, y, {45, 105, 60, 255}, 4, 17);
}
Rgba stones(int x, int y)
{
    // Every second course is shifted by 8, half a stone, so upright joints do not line up.
    const int cx = (x + (y / 16) * 8) % 16, cy = y % 16;
    const bool joint = cx < 1 || cy < 1;
    Rgba p = joint ? Rgba{110, 100, 85, 255} : shade(170, 160, 140, noise(x / 2, y / 2, 9), 0.35);
    return p;
}
// Each frame moves the wave by a quarter of its period, so four frames close the loop and frame 4
// matches frame 0. The wave repeats every 32 pixels across and 64 down, which fits the image.
Painter water(int frame)
{
    return [frame](int x, int y) {
        const double wave = std::sin((x + y * 0.5) * 2.0 * kPi / 32.0 + frame * kPi / 2.0);
        return shade(40, 90, 170, 0.5 + wave * 0.35, 0.6);
    };
}

// ---- the village -------------------------------------------------------------

struct Placed {
    std::string model;
    double x, y, z;
    // In degrees about the upright axis; demoFixture turns it into radians and leaves out a yaw of
    // 0, as it does an empty action or description.
    double yawDegrees;
    std::string action;
    std::string description;
};

// Escapes what would break a value in a space-separated line: \"a b\" becomes \"a%20b\". The
// percent sign is escaped as well, so that a literal %20 in the text is not read back as a space.
std::string field(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ')
            out += "%20";
        else if (c == '#')
            out += "%23";
        else if (c == '%')
            out += "%25";
        else
            out += c;
    }
    return out;
}

// Builds the list afresh on each call with the same result. The order matters, because demoFixture
// numbers the objects by their place in it: an object added in the middle shifts the ids of those
// after it.
std::vector<Placed> village()
{
    std::vector<Placed> objects;
    // Ground: grass tiles of 2 x 2 units around the centre.
    for (int gx = -4; gx < 4; ++gx)
        for (int gz = -4; gz < 4; ++gz)
            objects.push_back({"ground.rwx", gx * 2.0 + 1.0, 0.0, gz * 2.0 + 1.0, 0, "", ""});
    // Two stone paths crossing at the square.
    for (int i = -14; i <= 14; ++i) {
        // Both paths cross at 0, so that tile is left out here and placed once below; two tiles in
        // the same spot would flicker.
        if (i == 0)
            continue;
        objects.push_back({"path.rwx", i * 0.25, 0.0, 0.0, 0, "", ""});
        objects.push_back({"path.rwx", 0.0, 0.0, i * 0.25, 0, "", ""});
    }
    objects.push_back({"path.rwx", 0.0, 0.0, 0.0, 0, "", ""});
    // Houses along the paths, facing them.
    const struct {
        // At yaw 0 the door looks along +z. A house at z = -0.7 thus faces the path at z = 0 as it
        // is, while one at z = 0.7 is turned by 180.
        double x, z, yaw;
        const char* model;
    } houses[] = {
        {-1.2, -0.7, 0, "house1.rwx"},  {-2.4, -0.7, 0, "house2.rwx"},  {1.2, -0.7, 0, "house2.rwx"},
        {2.5, -0.7, 0, "house1.rwx"},   {-1.2, 0.7, 180, "house2.rwx"}, {1.3, 0.7, 180, "house1.rwx"},
        {2.6, 0.75, 180, "house2.rwx"}, {-2.5, 0.7, 180, "house1.rwx"}, {0.7, -2.2, 270, "house1.rwx"},
        {-0.7, 2.3, 90, "house2.rwx"},  {0.7, 2.4, 270, "house2.rwx"},  {-0.7, -2.5, 90, "house1.rwx"},
    };
    for (const auto& h : houses)
        objects.push_back({h.model, h.x, 0.0, h.z, h.yaw, "", "A house"});
    // Trees in the gardens and a wood to the north, placed by a fixed
    // sequence so that every run builds the same village.
    uint32_t state = 12345;
    const auto next = [&state] {
        // Unsigned overflow wraps by definition, which makes the sequence the same on every
        // platform. The upper 24 bits divided by 2 to the 24th give a value from 0 up to but not
        // including 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    int trees = 0;
    while (trees < 170) {
        const double x = next() * 14.0 - 7.0;
        const double z = next() * 14.0 - 7.0;
        const bool nearPath = std::fabs(x) < 0.35 || std::fabs(z) < 0.35;
        // Three of four spots among the houses are turned down, which thins the trees there. The
        // extra number is drawn only for spots inside the square, so a change to these bounds
        // moves the trees that follow.
        const bool inVillage = std::fabs(x) < 3.2 && std::fabs(z) < 3.2 && next() < 0.75;
        if (nearPath || inVillage)
            continue;
        // Counts placed trees, not tries, so the mix holds whatever was turned down: 57 oaks and
        // 113 firs.
        objects.push_back({trees % 3 == 0 ? kOakModel : kFirModel, x, 0.0, z, next() * 360.0, "", ""});
        ++trees;
    }
    // Lamps along the east path, lit at night and on a click.
    for (int i = 1; i <= 5; ++i)
        objects.push_back({"lamp.rwx", i * 0.6, 0.0, 0.2, 0, "create light color=ffe0a0 radius=0.6", ""});
    // The welcome sign at the entry, facing the visitor.
    objects.push_back({"sign.rwx", 0.25, 0.0, -3.6, 180,
                       "create sign \"Welcome to the village\" color=402000 bcolor=f0e6c8", "Welcome sign"});
    // A pond with moving water, and a well that changes colour on a click.
    objects.push_back({"pond.rwx", -1.8, 0.0, -1.9, 0, "create animate me water 4 4 250", "Pond"});
    objects.push_back({"well.rwx", 0.5, 0.0, 0.5, 0, "activate color blue; bump color white", "Well"});
    // Birds in the big oak at the square.
    objects.push_back({kOakModel, -0.5, 0.0, -0.5, 30, "create sound birds.wav", "Oak with birds"});
    return objects;
}

} // namespace

void writeObjectPath(const std::string& folder)
{
    makeFolder(folder);
    makeFolder(folder + "/models");
    makeFolder(folder + "/textures");
    makeFolder(folder + "/sounds");
    // Each archive holds one file with the model's name: ground.zip contains ground.rwx, the name
    // village() uses.
    const auto model = [&](const std::string& name, const std::string& rwx) {
        writeFile(folder + "/models/" + name + ".zip", zipStored({{name + ".rwx", rwx}}));
    };
    model("ground", flatModel("grass", 2.0, 0.0, 4));
    model("path", flatModel("stones.png", 0.25, 0.003, 1));
    model("pond", flatModel("water", 0.9, 0.006, 2));
    model("house1", houseModel(0.5, 0.4, 0.3));
    model("house2", houseModel(0.6, 0.45, 0.25));
    // These two names are kFirModel and kOakModel without their ending, and must change with them.
    model("tree1", firModel(0.45));
    model("tree2", oakModel(0.7));
    model("sign", signModel());
    model("lamp", lampModel());
    model("well", wellModel());

    const std::string textures = folder + "/textures/";
    writeFile(textures + "grass.jpg", jpeg(grass));
    writeFile(textures + "wall.jpg", jpeg(wall));
    writeFile(textures + "roof.jpg", jpeg(roof));
    writeFile(textures + "bark.jpg", jpeg(bark));
    writeFile(textures + "leaves.jpg", jpeg(leaves));
    writeFile(textures + "needles.jpg", jpeg(needles));
    writeFile(textures + "stones.png", png(stones));
    for (int frame = 1; frame <= 4; ++frame) {
        writeFile(textures + "water" + std::to_string(frame) + ".jpg", jpeg(water(frame)));
    }
    // The still image under the plain name is frame 0 of the same wave.
    writeFile(textures + "water.jpg", jpeg(water(0)));
    // Sounds named as WAV files are fetched as zip archives of the file.
    writeFile(folder + "/sounds/birds.zip", zipStored({{"birds.wav", birdsWave()}}));
    writeAvatars(folder);
}

std::vector<std::string> treeModels()
{
    return {kFirModel, kOakModel};
}

int demoObjectCount()
{
    return static_cast<int>(village().size());
}

// Writes one record per line with fields split by spaces, so free text goes through field().
// Nothing here depends on the clock or on chance: the same URL gives the same text.
std::string demoFixture(const std::string& objectPathUrl)
{
    std::ostringstream out;
    out << "# The demo village, written by the test server's demo generator.\n";
    out << "default " << kWorldName << "\n";
    out << "user " << kUserId << " " << kUserName << " " << kUserPassword << " visitor@example.org\n";
    out << "user " << kUserId + 1 << " " << kFriendName << " " << kFriendPassword << "\n";
    out << "friend 11 " << kUserName << " " << kFriendName << "\n";
    out << "world " << kWorldName << " tls\n";
    out << "setting " << kWorldName << " objectpath " << objectPathUrl << "\n";
    out << "setting " << kWorldName << " welcome " << field("Welcome to the village") << "\n";
    out << "setting " << kWorldName << " entry_point " << field("0.25 0.0 -4.4 180") << "\n";
    // The whole village within sight (20 units).
    out << "setting " << kWorldName << " override_visibility 200\n";
    // A blue sky dome, pale at the horizon.
    const char* sky[][2] = {{"sky", "1"},
                            {"sky_color1", "0.25 0.45 0.85"},
                            {"sky_color2", "0.4 0.6 0.9"},
                            {"sky_color3", "0.65 0.8 0.95"},
                            {"sky_color4", "0.85 0.9 0.95"}};
    for (const auto& [key, value] : sky)
        out << "setting " << kWorldName << " " << key << " " << field(value) << "\n";
    out << "permission " << kWorldName << " " << kUserName << " build\n";
    int id = 1000;
    for (const Placed& p : village()) {
        // The id is raised before it is written, so the first object is 1001.
        out << "object " << kWorldName << " " << ++id << " 0 " << p.x << " " << p.y << " " << p.z << " " << p.model;
        if (!p.action.empty())
            out << " action=" << field(p.action);
        if (!p.description.empty())
            out << " description=" << field(p.description);
        out << " owner=" << kUserId << " time=1760000000";
        // An axis and an angle: a yaw of 180 becomes 0,1,0,3.14159.
        if (p.yawDegrees != 0)
            out << " rotation=0,1,0," << p.yawDegrees * kPi / 180.0; // radians on the wire
        out << "\n";
    }
    return out.str();
}

// ---- HTTP --------------------------------------------------------------------

namespace {

// A loopback listener on the port (0: an ephemeral one); -1 when the port
// is taken or the socket fails.
int listenOnLoopback(uint16_t port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    // The last run's closed connections may still hold the port a while.
    const int reuse = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // On success the caller owns the descriptor; on failure it is closed here, so that a second
    // try with another port leaks nothing.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
        close(listener);
        return -1;
    }
    return listener;
}

} // namespace

std::string writeVersionedObjectPath(const std::string& root)
{
    namespace fs = std::filesystem;
    // The files are written under a passing name and moved only when complete, so a folder named
    // by a digest is not left half written by an interrupted run. One run at a time may use a
    // root, as the passing name is shared.
    const std::string fresh = root + "/.writing";
    std::error_code ignored;
    fs::remove_all(fresh, ignored); // what an interrupted run left
    writeObjectPath(fresh);
    // The digest depends on names and contents but not on the place, so it still holds after the
    // move, and changed files get a new folder name.
    const std::string version = folderDigest(fresh);
    const std::string folder = root + "/" + version;
    if (fs::is_directory(folder)) {
        // An earlier run in the same folder wrote the same files.
        fs::remove_all(fresh, ignored);
        return version;
    }
    // Both names lie in the same root, so the move is a single rename rather than a copy.
    if (rename(fresh.c_str(), folder.c_str()) != 0)
        throw std::runtime_error("cannot move the object path to " + folder);
    return version;
}

StaticHttpServer::StaticHttpServer(std::string folder, uint16_t preferredPort) : folder_(std::move(folder))
{
    // A taken preferred port is no error: the kernel then picks a free one, which getsockname
    // reports below and url() passes on.
    listener_ = preferredPort != 0 ? listenOnLoopback(preferredPort) : -1;
    if (listener_ < 0)
        listener_ = listenOnLoopback(0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int pipeEnds[2];
    // The pipe is made last, so a failure here leaves only the listener to close; the destructor
    // does not run for an object whose constructor throws.
    if (listener_ < 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(pipeEnds, O_CLOEXEC) != 0) {
        if (listener_ >= 0)
            close(listener_);
        throw std::runtime_error("demo HTTP server: cannot listen on loopback");
    }
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    port_ = ntohs(address.sin_port);
    // Starts last, because the thread uses the listener and the pipe at once.
    thread_ = std::thread([this] { run(); });
}

StaticHttpServer::~StaticHttpServer()
{
    // The byte stays in the pipe until run() polls again, so a stop during an answer is not lost.
    const char stop = 'x';
    [[maybe_unused]] const ssize_t written = write(wakeWrite_, &stop, 1);
    thread_.join();
    // Closed only after the join: until then the thread may still poll these descriptors.
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

std::string StaticHttpServer::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::chrono::steady_clock::time_point StaticHttpServer::lastModelRequest() const
{
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastModelRequest_.load()));
}

std::vector<std::string> StaticHttpServer::notFound() const
{
    // Returns a copy made under the lock, since the server's thread may add a path at the same
    // moment.
    std::lock_guard<std::mutex> lock(notFoundMutex_);
    return notFound_;
}

void StaticHttpServer::run()
{
    for (;;) {
        // Waits without a time limit for a connection or the stop byte. Clients are answered one
        // after another, so a slow one holds up those behind it.
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // Checked before the listener, so that waiting connections do not delay the stop.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        answer(client);
        close(client);
    }
}

void StaticHttpServer::answer(int client)
{
    // One request per connection; the request line is all that matters.
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, or until 16384 bytes have come. A client
    // that is silent for 5 seconds or hangs up gets no reply and is not counted.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
        pollfd fd{client, POLLIN, 0};
        if (poll(&fd, 1, 5000) <= 0)
            return;
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0)
            return;
        request.append(buffer, static_cast<size_t>(got));
    }
    ++requests_;
    std::istringstream line(request.substr(0, request.find("\r\n")));
    std::string method, path;
    line >> method >> path;
    // Noted before the file is looked up, so a request for a missing model counts too.
    if (path.rfind(kModelsPrefix, 0) == 0)
        lastModelRequest_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string body;
    std::string status = "404 Not Found";
    // The path is appended to the folder as it stands. Queries and percent escapes are not
    // decoded, so paths with them are refused, as are those with two dots, which could lead out of
    // the folder; all get the 404 below.
    const bool safe = path.size() > 1 && path[0] == '/' && path.find("..") == std::string::npos &&
                      path.find('?') == std::string::npos && path.find('%') == std::string::npos;
    if (method == "GET" && safe) {
        std::ifstream in(folder_ + path, std::ios::binary);
        if (in) {
            body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            status = "200 OK";
        }
    }
    if (status != "200 OK") {
        // Said on standard error too: the start-up check fails on a missing file.
        // The request is anyone's on loopback: escaped, as the log writes it.
        std::cerr << "objects: " << status << ": " << zk::log::escaped(method) << " " << zk::log::escaped(path)
                  << std::endl;
        std::lock_guard<std::mutex> lock(notFoundMutex_);
        notFound_.push_back(path);
    }
    const std::string header = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    const std::string reply = header + body;
    size_t sent = 0;
    while (sent < reply.size()) {
        // send may take only part of the reply, so the loop goes on from what was sent.
        // MSG_NOSIGNAL turns a vanished client into an error return instead of a signal that would
        // end the process.
        const ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace quelora::testserver::demo
