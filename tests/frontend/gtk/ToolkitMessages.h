#pragma once
// The warnings and criticals GTK, GDK and GLib's type system write while
// this lives, each as its domain and text: a test that drives the toolkit
// checks it wrote none (a critical is a call the toolkit refused). GTK main
// thread only; nothing reaches standard error meanwhile.

#include <glib.h>

#include <string>
#include <vector>

namespace zktest {

class ToolkitMessages {
public:
    ToolkitMessages()
    {
        for (const char* domain : kDomains)
            handlers_.push_back(g_log_set_handler(domain, kLevels, &ToolkitMessages::keep, this));
    }
    ~ToolkitMessages()
    {
        for (std::size_t i = 0; i < handlers_.size(); ++i)
            g_log_remove_handler(kDomains[i], handlers_[i]);
    }
    ToolkitMessages(const ToolkitMessages&) = delete;
    ToolkitMessages& operator=(const ToolkitMessages&) = delete;

    // Each as "Gtk-CRITICAL: text" or "Gdk-WARNING: text".
    const std::vector<std::string>& written() const { return written_; }
    std::vector<std::string> criticals() const
    {
        std::vector<std::string> found;
        for (const std::string& message : written_)
            if (message.find("-CRITICAL: ") != std::string::npos)
                found.push_back(message);
        return found;
    }

private:
    static constexpr const char* kDomains[] = {"Gtk", "Gdk", "GLib-GObject", "GLib", "Atk"};
    static constexpr GLogLevelFlags kLevels = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                                             G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

    static void keep(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        const char* kind = (level & G_LOG_LEVEL_CRITICAL) ? "-CRITICAL: " : "-WARNING: ";
        static_cast<ToolkitMessages*>(self)->written_.push_back(std::string(domain ? domain : "") + kind +
                                                                (message ? message : ""));
    }

    std::vector<guint> handlers_;
    std::vector<std::string> written_;
};

} // namespace zktest
