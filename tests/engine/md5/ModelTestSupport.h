#pragma once
// Pieces shared by the MD5 and MD2 tests: a frame clock moved by hand,
// small hand-written MD5 models and an animation, the folder of the real
// model files of Debian's assimp-testmodels, and a writer of MD2 files.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/FrameClock.h"

namespace modeltest {

// A frame clock that advances only when told; active while it lives.
class StepClock {
public:
    StepClock() : clock_(CTiming::Clocks{&seconds, &utc}) { clock_.setActive(); }
    // The next frame comes milliseconds after the last.
    void step(double milliseconds)
    {
        now() += milliseconds / 1000.0;
        clock_.update();
    }

private:
    static double& now()
    {
        static double value = 5000.0;
        return value;
    }
    static double seconds() { return now(); }
    static std::int64_t utc() { return 1700000000; }
    CTiming clock_;
};

// One joint at the origin; one triangle whose corners hang on it.
inline const char* const kOneJointModel = R"(MD5Version 10
commandline ""

numJoints 1
numMeshes 1

joints {
	"root"	-1 ( 0 0 0 ) ( 0 0 0 )		//
}

mesh {
	shader "skin"
	numverts 3
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 1
	vert 2 ( 0 1 ) 2 1

	numtris 1
	tri 0 0 1 2

	numweights 3
	weight 0 0 1 ( 0 0 0 )
	weight 1 0 1 ( 100 0 0 )
	weight 2 0 1 ( 0 100 0 )
}
)";

// A root and an arm 100 units along x; the body mesh hangs on the root,
// the arm mesh on the arm, its first vertex half on each.
inline const char* const kTwoJointModel = R"(MD5Version 10
numJoints 2
numMeshes 2
joints {
	"root" -1 ( 0 0 0 ) ( 0 0 0 )
	"arm" 0 ( 100 0 0 ) ( 0 0 0 )
}
mesh {
	shader "body"
	numverts 3
	vert 0 ( 0 0 ) 0 1
	vert 1 ( 1 0 ) 1 1
	vert 2 ( 0 1 ) 2 1
	numtris 1
	tri 0 0 1 2
	numweights 3
	weight 0 0 1 ( 0 0 0 )
	weight 1 0 1 ( 50 0 0 )
	weight 2 0 1 ( 0 50 0 )
}
mesh {
	shader "arm"
	numverts 3
	vert 0 ( 0 0 ) 0 2
	vert 1 ( 1 0 ) 2 1
	vert 2 ( 0 1 ) 3 1
	numtris 1
	tri 0 0 1 2
	numweights 4
	weight 0 0 0.5 ( 150 0 0 )
	weight 1 1 0.5 ( 50 0 0 )
	weight 2 1 1 ( 100 0 0 )
	weight 3 1 1 ( 0 0 100 )
}
)";

// The arm of kTwoJointModel turning about z by 0, 90 and 180 degrees in
// three frames at 10 frames per second. (Files give x, y, z with
// w = -sqrt(1 - x² - y² - z²): z = -sin(a / 2) turns by +a.)
inline const char* const kArmAnimation = R"(MD5Version 10
commandline ""

numFrames 3
numJoints 2
frameRate 10
numAnimatedComponents 3

hierarchy {
	"root"	-1 0 0	//
	"arm"	0 56 0	// root ( Qx Qy Qz )
}

bounds {
	( -1 -1 -1 ) ( 1 1 1 )
	( -1 -1 -1 ) ( 1 1 1 )
	( -1 -1 -1 ) ( 1 1 1 )
}

baseframe {
	( 0 0 0 ) ( 0 0 0 )
	( 100 0 0 ) ( 0 0 0 )
}

frame 0 {
	0 0 0
}

frame 1 {
	0 0 -0.70710678
}

frame 2 {
	0 0 -1
}
)";

// Where Debian's assimp-testmodels puts its models; tests skip without it.
inline std::filesystem::path assimpModels()
{
    return "/usr/share/assimp/models";
}

// --- MD2 files ---------------------------------------------------------------------

struct Md2Vertex {
    std::uint8_t x, y, z, normal;
};
struct Md2Frame {
    float scale[3] = {1, 1, 1};
    float translate[3] = {0, 0, 0};
    std::vector<Md2Vertex> vertices;
};
struct Md2Triangle {
    std::uint16_t vertex[3];
    std::uint16_t texCoord[3];
};

// Writes an MD2 file: header, texture coordinates, triangles, frames in
// that order. Fields left at their defaults are made consistent; tests
// break them on purpose through the overrides.
struct Md2File {
    int version = 8;
    int skinWidth = 64;
    int skinHeight = 32;
    std::vector<std::pair<std::int16_t, std::int16_t>> texCoords;
    std::vector<Md2Triangle> triangles;
    std::vector<Md2Frame> frames;
    // Unset: computed from the contents.
    std::optional<std::int64_t> frameSize;
    std::optional<std::int64_t> numVertices;
    std::optional<std::int64_t> numTexCoords;
    std::optional<std::int64_t> numTriangles;
    std::optional<std::int64_t> numFrames;
    std::optional<std::int64_t> offsetTexCoords;
    std::optional<std::int64_t> offsetTriangles;
    std::optional<std::int64_t> offsetFrames;
    const char* magic = "IDP2";

    std::string bytes() const
    {
        std::string out;
        auto int32 = [&out](std::int64_t value) {
            const auto v = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        auto int16 = [&out](std::uint16_t value) {
            out.push_back(static_cast<char>(value & 0xFF));
            out.push_back(static_cast<char>(value >> 8));
        };
        auto real = [&](float value) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            int32(static_cast<std::int32_t>(bits));
        };
        const std::int64_t vertices = frames.empty() ? 0 : static_cast<std::int64_t>(frames[0].vertices.size());
        const std::int64_t size = frameSize.value_or(40 + 4 * vertices);
        const std::int64_t texOffset = 68;
        const std::int64_t triOffset = texOffset + 4 * static_cast<std::int64_t>(texCoords.size());
        const std::int64_t frameOffset = triOffset + 12 * static_cast<std::int64_t>(triangles.size());
        out.append(magic, 4);
        int32(version);
        int32(skinWidth);
        int32(skinHeight);
        int32(size);
        int32(0); // skins
        int32(numVertices.value_or(vertices));
        int32(numTexCoords.value_or(static_cast<std::int64_t>(texCoords.size())));
        int32(numTriangles.value_or(static_cast<std::int64_t>(triangles.size())));
        int32(0); // drawing commands
        int32(numFrames.value_or(static_cast<std::int64_t>(frames.size())));
        int32(68); // skins offset
        int32(offsetTexCoords.value_or(texOffset));
        int32(offsetTriangles.value_or(triOffset));
        int32(offsetFrames.value_or(frameOffset));
        int32(0); // drawing commands offset
        int32(0); // end offset (filled below)
        for (const auto& [s, t] : texCoords) {
            int16(static_cast<std::uint16_t>(s));
            int16(static_cast<std::uint16_t>(t));
        }
        for (const Md2Triangle& triangle : triangles) {
            for (std::uint16_t v : triangle.vertex)
                int16(v);
            for (std::uint16_t t : triangle.texCoord)
                int16(t);
        }
        for (const Md2Frame& frame : frames) {
            const std::size_t start = out.size();
            for (float v : frame.scale)
                real(v);
            for (float v : frame.translate)
                real(v);
            out.append(16, '\0'); // name
            for (const Md2Vertex& v : frame.vertices) {
                out.push_back(static_cast<char>(v.x));
                out.push_back(static_cast<char>(v.y));
                out.push_back(static_cast<char>(v.z));
                out.push_back(static_cast<char>(v.normal));
            }
            while (static_cast<std::int64_t>(out.size() - start) < size)
                out.push_back('\0');
        }
        const auto end = static_cast<std::uint32_t>(out.size());
        for (int i = 0; i < 4; ++i)
            out[64 + i] = static_cast<char>((end >> (8 * i)) & 0xFF);
        return out;
    }
};

// One triangle (vertices 0, 1, 2) in `frameCount` frames; frame f moves
// the triangle f units along the file's x axis (scale 1).
inline Md2File md2Triangle(int frameCount)
{
    Md2File file;
    file.texCoords = {{0, 0}, {64, 0}, {0, 32}};
    file.triangles = {Md2Triangle{{0, 1, 2}, {0, 1, 2}}};
    for (int f = 0; f < frameCount; ++f) {
        Md2Frame frame;
        frame.translate[0] = static_cast<float>(f);
        frame.vertices = {{0, 0, 0, 5}, {10, 0, 0, 5}, {0, 0, 20, 5}};
        file.frames.push_back(frame);
    }
    return file;
}

} // namespace modeltest
