// quelora: the desktop client. Options (each also from the environment)
// point it at a universe without touching the user's preferences:
//   --host NAME        QUELORA_HOST
//   --port NUMBER      QUELORA_PORT
//   --ca FILE          QUELORA_CA_FILE   (the universe's and the worlds' CA)
//   --universe-ca FILE, --world-ca FILE  (each on its own)
//   --user NAME        QUELORA_USER      (the login window's user name)
//   --startup-check    drives the program through logging in, every menu
//                      item, walking, chat and selecting, then quits (for
//                      tests; see StartupCheck.h); exit status 1 on a fault
//
// The web page renderer starts first, with its caches in "browser" under the
// client's cache folder; when it is there, its loop runs the program.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include <gtk/gtk.h>

#include "foundation/HeapPolicy.h"
#include "frontend/gtk/ClientApp.h"
#include "frontend/gtk/StartupCheck.h"
#include "frontend/gtk/WebPages.h"
#include "objectpath/textures/WebRendererPlugin.h"
#include "render/renderers/Renderers.h"

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

int usage()
{
    std::cerr << "usage: quelora [--host NAME] [--port NUMBER] [--ca FILE] [--universe-ca FILE] [--world-ca FILE]\n"
                 "               [--user NAME] [--startup-check]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    zk::keepFreedHeapForReuse();
    gtk_init(&argc, &argv);

    zkfrontend::ClientApp::Options options;
    options.host = environment("QUELORA_HOST");
    options.user = environment("QUELORA_USER");
    std::string port = environment("QUELORA_PORT");
    options.universeCaFile = environment("QUELORA_CA_FILE");
    options.worldCaFile = options.universeCaFile;
    bool startupCheck = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--startup-check") {
            startupCheck = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (argument == "--host")
            options.host = value;
        else if (argument == "--port")
            port = value;
        else if (argument == "--ca")
            options.universeCaFile = options.worldCaFile = value;
        else if (argument == "--universe-ca")
            options.universeCaFile = value;
        else if (argument == "--world-ca")
            options.worldCaFile = value;
        else if (argument == "--user")
            options.user = value;
        else
            return usage();
    }
    if (!port.empty()) {
        options.port = zkfrontend::ClientApp::parsePort(port);
        if (options.port == 0) {
            std::cerr << "quelora: the port must be a number from 1 to 65535\n";
            return 2;
        }
    }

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
