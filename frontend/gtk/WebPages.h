#pragma once
// The program's web page renderer: started once, before the windows, with
// the engine's caches in "browser" under the client's cache folder. The
// surfaces of the worlds and the web overlay then find it through
// zk::engine::WebRendererPlugin.
//
// Threads: main thread (the thread that then runs the GTK loop).

#include <string>

class IWebRendererApp;

namespace zkfrontend {

// The folder the web engine keeps its caches in.
std::string webPagesCacheFolder();

// Starts the web page renderer, or returns the one already started. Null
// when web pages are switched off or the engine cannot start; the client
// then runs without them.
IWebRendererApp* startWebPages();

} // namespace zkfrontend
