// The renderer table: a device made by the "renderer" value, the fall-backs
// of this platform and what they say, on tables filled with stand-in
// renderers (recording devices) so that no GPU is needed.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/ConfigFile.h"
#include "render/device/RendererTable.h"
#include "tests/support/recording_device/RecordingDevice.h"

namespace {

using namespace zkdeviceinterface;
using zktest::RecordingDevice;

// One stand-in device per renderer value; their release() frees nothing,
// so the table's owner pointer may drop them freely.
RecordingDevice& standIn(int renderer)
{
    // The array is built on the first call and lives until the program ends, so a renderer value
    // gives the same address each time and the tests can compare device pointers. Its call
    // counters also carry over from one test to the next. The index is not checked: it must be 0
    // to 7.
    static RecordingDevice devices[8];
    return devices[renderer];
}

// The factory takes no arguments, so the renderer value is a template argument: each value gives a
// function of its own whose address can go into the table.
template <int Renderer>
Device* makeStandIn()
{
    return &standIn(Renderer);
}

// A factory that is present but fails, which the table must tell apart from a renderer without a
// factory.
Device* makeNothing()
{
    return nullptr;
}

struct TableRow {
    const char* what;
    std::vector<int> built; // renderer values in the table
    const char* stored;     // the "renderer" preference; null: absent
    int made;               // the renderer made; -1: none
    const char* message;    // everything written to the error stream
};

// Rows fall into three groups: a value that is used as asked, a known value that falls back to
// renderer 4 with a message, and a value that is refused. 9 and -1 are refused with no fall-back,
// even though 4 is built. In the last row 6 is missing, which gives the first line, then 4 is
// missing too, which gives the second, and nothing is made.
const TableRow kRows[] = {
    {"absent: the default", {4}, nullptr, 4, ""},
    {"OpenGL 4 by value", {4}, "4", 4, ""},
    {"unreadable: the default", {4}, "junk", 4, ""},
    {"Metal is replaced",
     {4},
     "7",
     4,
     "Renderer 7 (Metal) is not available on this platform; using renderer 4 (OpenGL 4)\n"},
    {"fixed-function GL not built",
     {4},
     "0",
     4,
     "Renderer 0 (fixed-function OpenGL) is not built into this program; using renderer 4 (OpenGL 4)\n"},
    {"per-pixel GL not built",
     {4},
     "1",
     4,
     "Renderer 1 (per-pixel-lit OpenGL) is not built into this program; using renderer 4 (OpenGL 4)\n"},
    {"ES 2 style not built",
     {4},
     "5",
     4,
     "Renderer 5 (OpenGL ES 2 style) is not built into this program; using renderer 4 (OpenGL 4)\n"},
    {"Vulkan not built",
     {4},
     "6",
     4,
     "Renderer 6 (Vulkan) is not built into this program; using renderer 4 (OpenGL 4)\n"},
    {"Vulkan built", {4, 6}, "6", 6, ""},
    {"a value outside the design", {4, 6}, "9", -1, "Unsupported renderer\n"},
    {"a negative value", {4}, "-1", -1, "Unsupported renderer\n"},
    {"nothing built",
     {},
     nullptr,
     -1,
     "Renderer 4 (OpenGL 4) is not built into this program; there is no renderer to use\n"},
    {"nothing built, Vulkan asked for",
     {},
     "6",
     -1,
     "Renderer 6 (Vulkan) is not built into this program; using renderer 4 (OpenGL 4)\n"
     "Renderer 4 (OpenGL 4) is not built into this program; there is no renderer to use\n"},
};

// Maps a run-time value to its template instance. Values without a case give null, which the table
// ignores, so a new row that builds another renderer needs a case here too.
DeviceFactory standInFactory(int renderer)
{
    switch (renderer) {
    case 0:
        return &makeStandIn<0>;
    case 1:
        return &makeStandIn<1>;
    case 4:
        return &makeStandIn<4>;
    case 5:
        return &makeStandIn<5>;
    case 6:
        return &makeStandIn<6>;
    }
    return nullptr;
}

TEST(RendererTable, MakesTheRendererAskedForOrTheDocumentedFallBack)
{
    for (const TableRow& row : kRows) {
        SCOPED_TRACE(row.what);
        // Table, settings and stream are new for each row, so no factory, preference or message
        // leaks into the next one.
        RendererTable table;
        for (int renderer : row.built)
            table.add(renderer, standInFactory(renderer));
        ConfigFile settings;
        if (row.stored)
            settings.setString(kRendererKey, row.stored);
        std::ostringstream errors;
        CreatedDevice created = table.create(settings, errors);
        EXPECT_EQ(created.renderer, row.made);
        // The -1 of a row that makes nothing must not reach standIn(), where it would index before
        // the array.
        if (row.made >= 0)
            EXPECT_EQ(created.device.get(), &standIn(row.made));
        else
            EXPECT_EQ(created.device, nullptr);
        EXPECT_EQ(errors.str(), row.message);
    }
}

TEST(RendererTable, AFactoryThatFailsIsReportedAndALaterOneReplacesIt)
{
    RendererTable table;
    table.add(RENDERER_OPENGL4, &makeNothing);
    std::ostringstream errors;
    CreatedDevice created = table.create(RENDERER_OPENGL4, errors);
    EXPECT_EQ(created.device, nullptr);
    EXPECT_EQ(created.renderer, -1);
    EXPECT_EQ(errors.str(), "Renderer 4 (OpenGL 4) could not be created\n");

    // Adding the same renderer value again replaces its factory, so the failing one is no longer
    // called.
    table.add(RENDERER_OPENGL4, &makeStandIn<4>);
    table.add(RENDERER_VULKAN, nullptr); // ignored: no factory
    EXPECT_FALSE(table.has(RENDERER_VULKAN));
    // A second stream, because the first still holds the message of the failed attempt.
    std::ostringstream quiet;
    EXPECT_EQ(table.create(RENDERER_OPENGL4, quiet).device.get(), &standIn(4));
    EXPECT_EQ(quiet.str(), "");
}

TEST(RendererTable, TheDeviceGoesThroughItsReleaseWhenItsHolderDrops)
{
    RendererTable table;
    table.add(RENDERER_OPENGL4, &makeStandIn<4>);
    const int before = standIn(4).releaseCalls();
    {
        // The inner block ends the life of the holder before the count is read again.
        std::ostringstream errors;
        CreatedDevice created = table.create(RENDERER_OPENGL4, errors);
        ASSERT_NE(created.device, nullptr);
    }
    EXPECT_EQ(standIn(4).releaseCalls(), before + 1);
}

} // namespace
