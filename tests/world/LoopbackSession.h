#pragma once
// What every test of a universe session against our own loopback universe
// and world server over TLS sets up the same way: the session's options,
// the mark of a completion not yet called and running a main context until
// something happened. Test thread only.

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "tests/netsdk/testserver_support.h"
#include "world/Universe.h"
#include "world/World.h"

namespace worldtest {

// What a completion holds until it has been called.
constexpr int kPending = -1000;

// A session's options against the loopback server: the test CA at both
// ends, and worlds on `device` that fetch nothing over the object path.
// Without a context the session runs on the default main context.
inline Universe::Options loopbackSessionOptions(zkdeviceinterface::Device& device, GMainContext* context = nullptr)
{
    Universe::Options options;
    options.mainContext = context;
    options.universeCaPem = quelora::testserver::test::testPki().caPem;
    options.worldCaPem = quelora::testserver::test::testPki().caPem;
    options.worldFactory = [&device](zkgui::IGui* gui, zkdeviceinterface::Device*) {
        World::Options world;
        world.startObjectPath = false;
        return std::make_unique<World>(gui, &device, world);
    };
    return options;
}

// Runs `context` (null: the default one) until `done` answers true, with
// `eachTurn` after every iteration; false once `timeout` has passed.
inline bool pumpContextUntil(GMainContext* context, const std::function<bool()>& done,
                             std::chrono::milliseconds timeout, const std::function<void()>& eachTurn = {})
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        const bool busy = g_main_context_iteration(context, FALSE);
        if (eachTurn)
            eachTurn();
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace worldtest
