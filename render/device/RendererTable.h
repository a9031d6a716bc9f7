#pragma once
// The renderers built into the program, keyed by the "renderer" preference
// value. Each renderer folder exports one creation function from a header
// without graphics-API includes (render/gl4/CreateOpenGL4Device.h); the
// program fills the table once at start-up (quelora_renderers'
// registerBuiltInRenderers) and the front end makes its device through it,
// so nothing above the devices names a back end. The table sits below the
// renderers and never links to them. Main thread.
//
// Adding a renderer: export `Device* createXxxDevice()` (or, for one that
// makes its own surface, `Device* createXxxDevice(const WindowInfo&)`,
// added with addWindowed) from the new folder,
// give it a RendererKind value and a name in RendererChoice, and add it in
// registerBuiltInRenderers (render/renderers/Renderers.cpp).

#include <iosfwd>
#include <map>

#include "foundation/IConfigSource.h"
#include "render/device/Device.h"
#include "render/device/RendererChoice.h"

namespace zkdeviceinterface {

// A new device, not yet initialised, or null when none can be made. The
// device must free itself in release() (its owner holds it only through
// DeviceUniquePtr).
using DeviceFactory = Device* (*)();
// The same for a renderer that makes its own surface on the view's window
// (Vulkan): it is given the window description.
using WindowDeviceFactory = Device* (*)(const WindowInfo& window);

struct CreatedDevice {
    DeviceUniquePtr<Device> device; // null when no device could be made
    int renderer = -1;              // the renderer value it was made for
};

class RendererTable {
public:
    // Adds the factory of one renderer value, or replaces the one it had.
    void add(int renderer, DeviceFactory factory);
    void addWindowed(int renderer, WindowDeviceFactory factory);
    bool has(int renderer) const;

    // A device for the "renderer" preference with this platform's
    // fall-backs, each with one line on `errors`:
    //  - absent or unreadable: the default, 4 (silently);
    //  - 7 (Metal): 4 (chooseRenderer);
    //  - a renderer of the design that this program was built without:
    //    4, naming the one asked for;
    //  - any other value: no device, "Unsupported renderer".
    CreatedDevice create(const IConfigSource& settings, std::ostream& errors) const;
    CreatedDevice create(int requested, std::ostream& errors) const;
    // The same, handing `window` to renderers that draw into it themselves
    // (the forms above give them an empty description).
    CreatedDevice create(const IConfigSource& settings, const WindowInfo& window, std::ostream& errors) const;
    CreatedDevice create(int requested, const WindowInfo& window, std::ostream& errors) const;

private:
    CreatedDevice make(int renderer, const WindowInfo& window, std::ostream& errors) const;

    std::map<int, DeviceFactory> factories_;
    std::map<int, WindowDeviceFactory> windowFactories_;
};

// The program's table.
RendererTable& rendererTable();

// The front end's message for a renderer value no table knows.
inline constexpr const char* kUnsupportedRendererMessage = "Unsupported renderer";

} // namespace zkdeviceinterface
