#pragma once
// The web page renderer's entry: the C creation function behind
// IWebRendererApp, and its registration with the plug-in holder of the
// textures (zk::engine::WebRendererPlugin), which cannot link this layer.
// Main thread: the thread that calls the creation runs the engine's loop.

#include "objectpath/textures/WebRendererInterface.h"

// Null when "ZK_NO_CEF" is set to anything but exactly "1", when there is no
// display, or when the cache folder cannot be made; the client then runs
// without web pages.
extern "C" IWebRendererApp* ZkWebRenderer_createInstance(const IWebRendererApp::Settings* settings);

namespace webkitplugin {

// Makes ZkWebRenderer_createInstance the plug-in holder's creation function.
void registerWebRenderer();

// Call at the very start of main, before any thread starts: it sets
// environment variables of the engine (a value the user set stays). Pages
// paint without compositing, so the engine is told to open no GL display of
// its own in this process; that display served nothing and kept Mesa's
// threads running to the end of the program.
void prepareProcess();

} // namespace webkitplugin
