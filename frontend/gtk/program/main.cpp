// quelora: the desktop client. Its options are those of CommandLine.h.
//
// The web page renderer starts first, with its caches in "browser" under the
// client's cache folder; when it is there, its loop runs the program.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "audio/openal/SoundLibraryMessages.h"
#include "foundation/HeapPolicy.h"
#include "frontend/gtk/ClientApp.h"
#include "frontend/gtk/CommandLine.h"
#include "frontend/gtk/StartupCheck.h"
#include "frontend/gtk/WebPages.h"
#include "objectpath/textures/WebRendererPlugin.h"
#include "render/renderers/Renderers.h"
#include "webrenderer/WebRenderer.h"

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: it may set an environment variable.
    zkaudio::openal::routeSoundLibraryMessages();
    webkitplugin::prepareProcess();
    zk::keepFreedHeapForReuse();
    // The toolkit's own options first, without opening a display, so that
    // --help and a wrong option are answered without one.
    gtk_parse_args(&argc, &argv);
    const zkfrontend::CommandLine line = zkfrontend::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc),
                                                                        environment);
    if (line.outcome == zkfrontend::CommandLine::Outcome::Help) {
        std::cout << zkfrontend::CommandLine::usage();
        return 0;
    }
    if (line.outcome == zkfrontend::CommandLine::Outcome::Wrong) {
        std::cerr << "quelora: " << line.error << "\n" << zkfrontend::CommandLine::usage();
        return 2;
    }
    gtk_init(&argc, &argv);

    zkfrontend::ClientApp::Options options;
    options.host = line.host;
    options.port = line.port;
    options.user = line.user;
    options.universeCaFile = line.universeCaFile;
    options.worldCaFile = line.worldCaFile;
    const bool startupCheck = line.startupCheck;

    int status = 0;
    const std::function<void(int)> end = [&status](int code) {
        status = code;
        gtk_main_quit();
    };
    options.quit = end;
    zkrenderers::registerBuiltInRenderers();
    IWebRendererApp* web = zkfrontend::startWebPages();
    {
        zkfrontend::ClientApp app(std::move(options));
        zkfrontend::StartupCheck check(app, end);
        const bool started = app.start();
        if (started && startupCheck)
            check.start();
        if (!started)
            status = 1;
        // The web engine's loop is the GTK loop with its own work attached.
        else if (web)
            web->runMessageLoop();
        else
            gtk_main();
    }
    // After the worlds, whose web surfaces hold the engine's browsers.
    zk::engine::WebRendererPlugin::destroy();
    return status;
}
