#pragma once

#include "foundation/IConfigSource.h"

#include <glm/vec3.hpp>

#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

// The program's key=value settings store: one process-wide instance holds the
// user preferences (standardConfig()); other instances parse or produce
// key=value texts on the fly.
//
// Text format: one "key=value" line per entry, split at the first "=",
// nothing trimmed (a carriage return stays in the value), lines without "="
// ignored, the last occurrence of a key wins; written sorted by key. Numbers
// use the classic "C" locale whatever the user's locale.
//
// The format has no escapes, so a setting that could not be read back as
// the same single entry is refused: a key holding a newline or "=", a value
// holding a newline. (Such text would otherwise smuggle further keys into
// the file, say a world's text stored as a preference.) Carriage returns and
// NUL bytes stay, since they read back unchanged.
//
// Every operation is safe to call from several threads at once (loader
// threads read the preferences while the main thread changes them), except
// that the reference getValues() returns may only be used while no other
// thread writes; use snapshot() for a copy.
class ConfigFile : public zkdeviceinterface::IConfigSource {
public:
    using Values = std::map<std::string, std::string>;

    // Empty, no path: never written anywhere.
    ConfigFile();
    // Reads key=value lines from the stream; no path.
    explicit ConfigFile(std::istream& in);
    // Remembers the path and reads the file when it can be opened; a file
    // that cannot be opened leaves the store empty (the path stays set).
    explicit ConfigFile(const std::string& path);
    // Saves to the path only when values were changed since the file was
    // read or last saved, so an instance made to read a file never
    // rewrites it.
    ~ConfigFile();

    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    bool contains(const std::string& key) const;

    // The stored text, or the default when the key is absent.
    std::string getString(const std::string& key, const std::string& defaultValue) const override;
    // A decimal int read as a stream reads one (leading blanks skipped,
    // trailing text ignored); the default when absent, unreadable or out of
    // the int range.
    int getInteger(const std::string& key, int defaultValue) const override;
    // As getInteger, for a float in the classic locale.
    float getFloat(const std::string& key, float defaultValue) const override;
    // True only for the exact text "1"; the default when absent.
    bool getBool(const std::string& key, bool defaultValue) const override;
    // Stores "1" or "0". Every setter refuses a key that cannot be written
    // (see the class comment), with a message on standard error.
    void setBool(const std::string& key, bool value) override;

    // False, with a message on standard error and nothing changed, when the
    // key or the value cannot be written as one line (see the class comment).
    bool setString(const std::string& key, const std::string& value);
    void setInteger(const std::string& key, int value);
    // Six significant digits, as an output stream writes by default
    // (0.1 -> "0.1", 1e-7 -> "1e-07", 3 -> "3").
    void setFloat(const std::string& key, float value);

    // Absent: the default. Present: (0, 0, 0) into which up to three
    // blank-separated floats are read; reading stops at the first that
    // cannot be read (so "abc" gives (0, 0, 0), not the default).
    glm::vec3 getVector(const std::string& key, const glm::vec3& defaultValue) const;
    // The three numbers in the float format, separated by single blanks.
    void setVector(const std::string& key, double x, double y, double z);
    void setVector(const std::string& key, float x, float y, float z);

    // The whole map; see the class comment for threads.
    const Values& getValues() const;
    // A copy of the whole map, safe from any thread.
    Values snapshot() const;

    const std::string& path() const { return m_path; }

    // Writes every entry as key, "=", value, newline, in key order.
    void writeToStream(std::ostream& out) const;
    // Replaces the file at the path (owner-only permissions) through a
    // temporary file and a rename, so a crash never leaves it half written.
    // False, with a message on standard error, when there is no path or the
    // file cannot be written; the values in memory stay.
    bool writeToFile() const;

    // The process-wide preferences (zk::paths::preferencesFile()). Made on
    // the first call: the folder is created 0700 and an empty file 0600 when
    // missing. Never freed and never written at exit; its users save it
    // explicitly with writeToFile().
    static ConfigFile* standardConfig();

private:
    void readFrom(std::istream& in);
    // Refuses what would not read back as this one entry.
    bool store(const std::string& key, std::string value);
    // A copy of the stored text (taken under the lock), or nothing when absent.
    std::optional<std::string> lookup(const std::string& key) const;

    mutable std::shared_mutex m_mutex;
    // Serialises saves so that an older snapshot never lands last.
    mutable std::mutex m_saveMutex;
    Values m_values;
    std::string m_path;
    // Counts changes; the file holds m_savedVersion. Guarded by m_mutex.
    unsigned long m_version = 0;
    mutable unsigned long m_savedVersion = 0;
};
