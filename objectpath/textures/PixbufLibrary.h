#pragma once
// gdk-pixbuf, opened on first use: only the decoder program (and fuzzing)
// decodes with it, so a process that only meets JPEG, PNG and GIF files
// never maps it and the GLib, GObject and GIO libraries it brings, whose
// loading costs more than decoding a small picture. Safe on any thread.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace zk::imagedecoder {

// The functions the image decoder calls, bound once.
struct PixbufLibrary {
    decltype(&gdk_pixbuf_loader_new_with_type) loaderNewWithType;
    decltype(&gdk_pixbuf_loader_write) loaderWrite;
    decltype(&gdk_pixbuf_loader_close) loaderClose;
    decltype(&gdk_pixbuf_loader_get_pixbuf) loaderPixbuf;
    decltype(&gdk_pixbuf_loader_get_format) loaderFormat;
    decltype(&gdk_pixbuf_loader_set_size) loaderSetSize;
    decltype(&gdk_pixbuf_format_is_scalable) formatIsScalable;
    decltype(&gdk_pixbuf_get_colorspace) colorspace;
    decltype(&gdk_pixbuf_get_n_channels) channels;
    decltype(&gdk_pixbuf_get_has_alpha) hasAlpha;
    decltype(&gdk_pixbuf_get_bits_per_sample) bitsPerSample;
    decltype(&gdk_pixbuf_get_width) width;
    decltype(&gdk_pixbuf_get_height) height;
    decltype(&gdk_pixbuf_get_rowstride) rowstride;
    decltype(&gdk_pixbuf_read_pixels) readPixels;
    decltype(&g_signal_connect_data) signalConnect;
    decltype(&g_object_unref) objectUnref;
};

// The library, or null (with a message in the log, once) when it
// cannot be opened.
const PixbufLibrary* pixbufLibrary();

} // namespace zk::imagedecoder
