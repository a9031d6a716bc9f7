/*
 * Loads gdk-pixbuf with dlopen and looks up each function by name into a table that the decoder
 * calls through. The table is all or nothing: one missing symbol discards it, so a caller given a
 * pointer may use every entry without a null check. The first call of pixbufLibrary settles the
 * result for the whole process.
 */
#include "objectpath/textures/PixbufLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <optional>

#include "foundation/Log.h"

namespace zk::imagedecoder {

namespace {

constexpr const char* kLibraryName = "libgdk_pixbuf-2.0.so.0";

std::optional<PixbufLibrary> open()
{
    // Kept open for the life of the process, as its loaders are.
    void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        LOG_WARNING("Images other than JPEG, PNG and GIF cannot be read: %s\n", ::dlerror());
        return std::nullopt;
    }
    PixbufLibrary library{};
    bool complete = true;
    // The cast takes its type from the field, so the compiler cannot notice a name paired with the
    // wrong field; both must be changed together.
    const auto bind = [&](auto& function, const char* name) {
        // Symbols of GObject come through gdk-pixbuf's own dependencies.
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        complete = complete && function;
    };
    bind(library.loaderNewWithType, "gdk_pixbuf_loader_new_with_type");
    bind(library.loaderWrite, "gdk_pixbuf_loader_write");
    bind(library.loaderClose, "gdk_pixbuf_loader_close");
    bind(library.loaderPixbuf, "gdk_pixbuf_loader_get_pixbuf");
    bind(library.loaderFormat, "gdk_pixbuf_loader_get_format");
    bind(library.loaderSetSize, "gdk_pixbuf_loader_set_size");
    bind(library.formatIsScalable, "gdk_pixbuf_format_is_scalable");
    bind(library.colorspace, "gdk_pixbuf_get_colorspace");
    bind(library.channels, "gdk_pixbuf_get_n_channels");
    bind(library.hasAlpha, "gdk_pixbuf_get_has_alpha");
    bind(library.bitsPerSample, "gdk_pixbuf_get_bits_per_sample");
    bind(library.width, "gdk_pixbuf_get_width");
    bind(library.height, "gdk_pixbuf_get_height");
    bind(library.rowstride, "gdk_pixbuf_get_rowstride");
    bind(library.readPixels, "gdk_pixbuf_read_pixels");
    bind(library.signalConnect, "g_signal_connect_data");
    bind(library.objectUnref, "g_object_unref");
    if (!complete) {
        LOG_WARNING("Images other than JPEG, PNG and GIF cannot be read: %s lacks a function\n", kLibraryName);
        return std::nullopt;
    }
    return library;
}

} // namespace

const PixbufLibrary* pixbufLibrary()
{
    // A static local is initialised once even when threads race here, and a failed open is kept
    // too: it is not tried again.
    static const std::optional<PixbufLibrary> library = open();
    return library ? &*library : nullptr;
}

} // namespace zk::imagedecoder
