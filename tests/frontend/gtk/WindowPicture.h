#pragma once
// Compares a shown top-level window with a committed reference picture, so
// that a changed layout or a lost widget shows up in a test. GTK main thread
// only.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "frontend/gtk/MainThread.h"
#include "tests/frontend/gtk/PixelDifference.h"
#include "tests/frontend/gtk/WidgetPicture.h"
#include "tests/support/WaitLimit.h"

namespace zktest {

// Themes and font hinting differ a little between machines: a pixel counts
// as changed past this much in a colour channel, and the picture as changed
// past this share of changed pixels.
constexpr int kPictureChannelTolerance = 48;
constexpr double kPictureMaxDifferingShare = 0.02;
constexpr int kPictureMapTimeoutMs = zktest::kWaitLimitMs; // a bound for a hung display only
constexpr int kPictureSettleTimeoutMs = 2000;

// Waits for `top` to be mapped at width x height, draws it and checks it
// against the PNG at `reference`. With QUELORA_UPDATE_REFERENCE=1 the
// picture is written as the new reference and the test is skipped.
inline void expectLooksLikeReference(GtkWidget* top, int width, int height, const std::string& reference)
{
    const auto settle = [] {
        zkfrontend::runMainLoopUntil([] { return g_main_context_pending(nullptr) == FALSE; }, kPictureSettleTimeoutMs);
    };
    ASSERT_TRUE(zkfrontend::runMainLoopUntil([&] { return gtk_widget_get_mapped(top); }, kPictureMapTimeoutMs));
    settle();
    ASSERT_EQ(gtk_widget_get_allocated_width(top), width);
    ASSERT_EQ(gtk_widget_get_allocated_height(top), height);
    GdkPixbuf* shot = gdk_pixbuf_get_from_surface(WidgetPicture(top).surface(), 0, 0, width, height);
    ASSERT_NE(shot, nullptr);

    const char* update = std::getenv("QUELORA_UPDATE_REFERENCE");
    if (update && *update == '1') {
        const bool saved = gdk_pixbuf_save(shot, reference.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        ASSERT_TRUE(saved);
        GTEST_SKIP() << "reference written to " << reference;
    }
    GError* error = nullptr;
    GdkPixbuf* expected = gdk_pixbuf_new_from_file(reference.c_str(), &error);
    if (!expected)
        g_object_unref(shot);
    ASSERT_NE(expected, nullptr) << (error ? error->message : "");
    const bool sameSize = gdk_pixbuf_get_width(expected) == width && gdk_pixbuf_get_height(expected) == height;
    EXPECT_TRUE(sameSize) << "reference is " << gdk_pixbuf_get_width(expected) << "x"
                          << gdk_pixbuf_get_height(expected);
    long differing = 0;
    if (sameSize) {
        const auto in = [](GdkPixbuf* picture) {
            return [=](int x, int y) {
                return gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                       x * gdk_pixbuf_get_n_channels(picture);
            };
        };
        differing = differingPixels(in(shot), in(expected), width, height, 3, kPictureChannelTolerance);
    }
    g_object_unref(shot);
    g_object_unref(expected);
    if (!sameSize)
        return;
    const double share = double(differing) / (double(width) * height);
    EXPECT_LE(share, kPictureMaxDifferingShare) << differing << " pixels differ";
}

} // namespace zktest
