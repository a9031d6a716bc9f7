/*
 * Keeps settings as text in a sorted map and converts them to and from numbers at the moment of
 * each get or set. Setters end in store(), which checks the entry, changes the map under the
 * exclusive lock and counts the change; getters take the shared lock. writeToFile() copies text
 * and change count together, writes without the map lock and then records that count as saved. The
 * destructor compares the two counts to decide whether a save is due.
 */
#include "foundation/ConfigFile.h"

#include "foundation/AtomicFile.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/StringUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <locale>
#include <mutex>
#include <sstream>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr char kKeyEnd = '=';
constexpr char kLineEnd = '\n';

// What the reader gives back as exactly this entry: a line ends at a newline
// and the key at the first "=".
bool writableAsOneLine(const std::string& key, const std::string& value)
{
    // A value may hold "=", because the reader splits at the first one: key "a" with value "b=c"
    // is written "a=b=c" and reads back the same.
    return key.find_first_of({kKeyEnd, kLineEnd}) == std::string::npos && value.find(kLineEnd) == std::string::npos;
}

void writeLine(std::ostream& out, const std::string& key, const std::string& value)
{
    out << key << kKeyEnd << value << kLineEnd;
}

template <typename T>
bool readNumber(const std::string& text, T* out)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    // A failed extraction can overwrite its target with 0 or a range limit, so it goes to a local;
    // numberOr() relies on *out keeping the default.
    T value{};
    in >> value;
    if (in.fail())
        return false;
    *out = value;
    return true;
}

// The number the text starts with, or the default when there is no text
// or it does not start with a number of that type.
template <typename T>
T numberOr(const std::optional<std::string>& text, T defaultValue)
{
    T value = defaultValue;
    if (text)
        readNumber(*text, &value);
    return value;
}

template <typename T>
std::string formatNumber(T value)
{
    std::ostringstream out;
    // The classic locale adds no digit grouping and uses a point for decimals, so readNumber() can
    // read the text back under any user locale.
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Creates the preferences file (0600, in a 0700 folder) when it is missing,
// and takes group and other permissions away from an existing one: it holds
// the login.
void preparePreferencesFile(const std::string& path)
{
    const std::string folder = zk::paths::preferencesFolder();
    if (!zk::paths::createFolders(folder, kPrivateFolderMode)) {
        LOG_ERROR("Preferences: cannot create folder %s: %s\n", folder.c_str(), std::strerror(errno));
        return;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // O_EXCL creates the file only if it is still missing. EEXIST means that someone else made
        // it since the stat, which is no error here.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            LOG_ERROR("Preferences: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return;
    }
    // Mode 0644 has 044 left under the mask and becomes 0600; a file already at 0600 is not
    // touched.
    if (S_ISREG(status.st_mode) && (status.st_mode & 077) != 0)
        ::chmod(path.c_str(), kPrivateFileMode);
}

} // namespace

ConfigFile::ConfigFile() = default;

ConfigFile::ConfigFile(std::istream& in)
{
    readFrom(in);
}

ConfigFile::ConfigFile(const std::string& path) : m_path(path)
{
    std::ifstream in(path, std::ios::binary);
    if (in)
        readFrom(in);
}

ConfigFile::~ConfigFile()
{
    if (!m_path.empty() && m_version != m_savedVersion)
        writeToFile();
}

// Called from the constructors, before another thread can know the object, hence no lock.
// m_version is not raised, so entries just read do not count as unsaved changes.
void ConfigFile::readFrom(std::istream& in)
{
    std::string line;
    while (std::getline(in, line)) {
        const auto equals = line.find(kKeyEnd);
        if (equals == std::string::npos)
            continue;
        // "a=" stores an empty value: substr may start at the very end of the line. Assigning
        // through [] lets a later duplicate replace an earlier one.
        m_values[line.substr(0, equals)] = line.substr(equals + 1);
    }
}

bool ConfigFile::store(const std::string& key, std::string value)
{
    if (!writableAsOneLine(key, value)) {
        LOG_WARNING("ConfigFile: refused setting \"%s\": a key may hold neither a line break nor \"=\", "
                    "a value no line break\n",
                    key.c_str());
        return false;
    }
    std::unique_lock lock(m_mutex);
    auto [entry, inserted] = m_values.try_emplace(key);
    // A new key starts with an empty text, so comparing alone would miss the change when the value
    // stored is empty too. Storing an equal value leaves the count alone and causes no save.
    if (inserted || entry->second != value) {
        entry->second = std::move(value);
        ++m_version;
    }
    return true;
}

std::optional<std::string> ConfigFile::lookup(const std::string& key) const
{
    std::shared_lock lock(m_mutex);
    const auto entry = m_values.find(key);
    if (entry == m_values.end())
        return std::nullopt;
    // Returns a copy, so that callers parse the text after the lock is released.
    return entry->second;
}

bool ConfigFile::contains(const std::string& key) const
{
    std::shared_lock lock(m_mutex);
    return m_values.count(key) != 0;
}

std::string ConfigFile::getString(const std::string& key, const std::string& defaultValue) const
{
    std::shared_lock lock(m_mutex);
    const auto entry = m_values.find(key);
    return entry == m_values.end() ? defaultValue : entry->second;
}

int ConfigFile::getInteger(const std::string& key, int defaultValue) const
{
    return numberOr(lookup(key), defaultValue);
}

float ConfigFile::getFloat(const std::string& key, float defaultValue) const
{
    return numberOr(lookup(key), defaultValue);
}

bool ConfigFile::getBool(const std::string& key, bool defaultValue) const
{
    std::shared_lock lock(m_mutex);
    const auto entry = m_values.find(key);
    // Nothing is trimmed, so "1" followed by a carriage return is false, as is "true".
    return entry == m_values.end() ? defaultValue : entry->second == "1";
}

void ConfigFile::setBool(const std::string& key, bool value)
{
    store(key, value ? "1" : "0");
}

bool ConfigFile::setString(const std::string& key, const std::string& value)
{
    return store(key, value);
}

void ConfigFile::setInteger(const std::string& key, int value)
{
    store(key, formatNumber(value));
}

void ConfigFile::setFloat(const std::string& key, float value)
{
    store(key, formatNumber(value));
}

glm::vec3 ConfigFile::getVector(const std::string& key, const glm::vec3& defaultValue) const
{
    const std::optional<std::string> text = lookup(key);
    if (!text)
        return defaultValue;
    glm::vec3 result(0.0f);
    std::istringstream in(*text);
    in.imbue(std::locale::classic());
    for (int i = 0; i < 3; ++i) {
        // The local keeps whatever a failed read leaves behind out of the result: "1 2 x" gives
        // (1, 2, 0).
        float component = 0.0f;
        if (!(in >> component))
            break;
        result[i] = component;
    }
    return result;
}

void ConfigFile::setVector(const std::string& key, double x, double y, double z)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Default stream precision applies to doubles too: 1234567 is stored as "1.23457e+06".
    out << x << ' ' << y << ' ' << z;
    store(key, out.str());
}

void ConfigFile::setVector(const std::string& key, float x, float y, float z)
{
    // The casts select the double overload; without them this function would call itself without
    // end.
    setVector(key, static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
}

const ConfigFile::Values& ConfigFile::getValues() const
{
    // No lock is taken, as it would be released before the caller used the reference.
    return m_values;
}

ConfigFile::Values ConfigFile::snapshot() const
{
    std::shared_lock lock(m_mutex);
    return m_values;
}

void ConfigFile::writeToStream(std::ostream& out) const
{
    // Iterates over a copy, so a slow stream does not hold up setters.
    for (const auto& [key, value] : snapshot()) {
        writeLine(out, key, value);
        out.flush();
    }
}

bool ConfigFile::writeToFile() const
{
    if (m_path.empty()) {
        LOG_ERROR("ConfigFile: nothing to save to (no path)\n");
        return false;
    }
    // Held from the copy to the end of the write, and taken before m_mutex. Code that needs both
    // must keep this order, or two threads could deadlock.
    std::lock_guard saving(m_saveMutex);
    std::string contents;
    unsigned long version = 0;
    {
        std::shared_lock lock(m_mutex);
        std::ostringstream out;
        for (const auto& [key, value] : m_values)
            writeLine(out, key, value);
        contents = out.str();
        version = m_version;
    }
    // The disk work runs without the lock, so readers on other threads
    // never wait for it.
    std::string error;
    if (!zk::util::writeFileAtomically(m_path, contents, kPrivateFileMode, &error)) {
        LOG_ERROR("ConfigFile: %s\n", error.c_str());
        return false;
    }
    std::unique_lock lock(m_mutex);
    // Records the count that belongs to the written text, not the current one: if a setter raised
    // m_version from 5 to 6 during the write, 5 is stored and the change still counts as unsaved.
    // A failed write returns earlier and leaves the count as it was.
    m_savedVersion = version;
    return true;
}

ConfigFile* ConfigFile::standardConfig()
{
    // Deliberately never freed: threads may read it until the process ends,
    // and the preferences are not written at exit.
    static ConfigFile* const instance = [] {
        // The file is prepared before it is read, so that a missing one exists with private
        // permissions by then. Simultaneous first callers wait for this one initialisation.
        const std::string path = zk::paths::preferencesFile();
        preparePreferencesFile(path);
        return new ConfigFile(path);
    }();
    return instance;
}
