/*
 * Turns fixture text into a Fixture, one entry per line: the first token picks the kind and the
 * others fill its fields. loadFixture hands a file's text to parseFixture, which drops comments
 * and blank lines and gives each remaining line to a LineParser. Apart from the default world, a
 * user or world that an entry refers to is looked up among those already stored, so it must be
 * declared on an earlier line. A fault in a line throws with its number, and no partly filled
 * Fixture is returned.
 */
#include "tools/testserver/Fixture.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quelora::testserver {

namespace {

// Tokens are separated by blanks; "%20", "%25" and other %XX sequences
// stand for bytes that would otherwise split or end a token.
std::string decode(const std::string& token, int line)
{
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] != '%') {
            out.push_back(token[i]);
            continue;
        }
        // A '%' needs two characters behind it: a token "%4" gives 0 + 3 > 2 and fails, while
        // "%41" passes and becomes 'A'.
        if (i + 3 > token.size())
            throw std::runtime_error("fixture line " + std::to_string(line) + ": bad escape");
        unsigned value = 0;
        auto [p, ec] = std::from_chars(token.data() + i + 1, token.data() + i + 3, value, 16);
        // from_chars stops at the first character that is no hex digit, so the end pointer counts
        // too: "%4g" reads 4 without an error but ends one character early.
        if (ec != std::errc() || p != token.data() + i + 3)
            throw std::runtime_error("fixture line " + std::to_string(line) + ": bad escape");
        out.push_back(static_cast<char>(value));
        // Together with the loop's ++i this passes the whole escape, so decoded bytes are not
        // decoded again: "%2541" gives "%41".
        i += 2;
    }
    return out;
}

// The whole text must be one number within the range of T: empty text, "12x", "+5" and, for a
// uint8_t, "300" all throw. A uint8_t is read as decimal digits, not as a character.
template <typename T>
T number(const std::string& text, int line)
{
    T value{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size())
        throw std::runtime_error("fixture line " + std::to_string(line) + ": not a number: " + text);
    return value;
}

// Extraction skips runs of blanks and a trailing carriage return, so no token is empty and a blank
// line gives an empty vector.
std::vector<std::string> split(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string t; in >> t;)
        out.push_back(t);
    return out;
}

struct LineParser {
    Fixture& fx;
    int line;

    // noreturn lets world() and user() dereference their pointer after the null check.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("fixture line " + std::to_string(line) + ": " + what);
    }

    // The reference points into fx.worlds and holds only until another world is appended, so use
    // it within the entry being parsed.
    WorldFixture& world(const std::string& name)
    {
        WorldFixture* w = fx.findWorld(name);
        if (!w)
            fail("unknown world " + name);
        return *w;
    }

    const User& user(const std::string& name)
    {
        const User* u = fx.findUser(name);
        if (!u)
            fail("unknown user " + name);
        return *u;
    }

    // n counts the keyword too, so an entry with three fields needs 4. It has to run before the
    // fields are indexed; t[0] is there because parseFixture skips lines without tokens.
    void need(const std::vector<std::string>& t, std::size_t n)
    {
        if (t.size() < n)
            fail("too few fields for " + t[0]);
    }

    void parse(const std::vector<std::string>& t, const std::string& rawLine)
    {
        const std::string& kind = t[0];
        if (kind == "default") {
            need(t, 2);
            // Stored without a lookup, so this line may stand before its world.
            fx.defaultWorld = decode(t[1], line);
        } else if (kind == "user") {
            need(t, 4);
            User u;
            u.id = number<int32_t>(t[1], line);
            u.name = decode(t[2], line);
            u.password = decode(t[3], line);
            if (t.size() > 4)
                u.email = decode(t[4], line);
            // Name and id must each be unique, since the find functions return the first match and
            // a second user would stay hidden.
            if (fx.findUser(u.name) || fx.findUser(u.id))
                fail("duplicate user " + u.name);
            fx.users.push_back(u);
        } else if (kind == "friend") {
            need(t, 4);
            Friendship f;
            f.friendId = number<int32_t>(t[1], line);
            f.ownerId = user(decode(t[2], line)).id;
            f.userId = user(decode(t[3], line)).id;
            fx.friends.push_back(f);
        } else if (kind == "world") {
            need(t, 3);
            WorldFixture w;
            w.name = decode(t[1], line);
            if (t[2] == "tls")
                w.tls = true;
            else if (t[2] == "plain")
                w.tls = false;
            else
                fail("world needs tls or plain");
            // Options may be bare words: without '=' the key is the whole token and the value is
            // empty. That suits the flags, while a bare "state" or "value" fails in number().
            for (std::size_t i = 3; i < t.size(); ++i) {
                const auto eq = t[i].find('=');
                const std::string key = t[i].substr(0, eq);
                const std::string value = eq == std::string::npos ? "" : decode(t[i].substr(eq + 1), line);
                if (key == "state")
                    w.state = number<uint8_t>(value, line);
                else if (key == "host")
                    w.host = value;
                else if (key == "value")
                    w.enterValue = number<int32_t>(value, line);
                else if (key == "restricted")
                    w.restrictedBuild = true;
                else if (key == "late-settings")
                    w.lateSettings = true;
                else if (key == "no-settings")
                    w.noSettings = true;
                else
                    fail("unknown world option " + key);
            }
            if (fx.findWorld(w.name))
                fail("duplicate world " + w.name);
            fx.worlds.push_back(std::move(w));
        } else if (kind == "setting") {
            need(t, 3);
            // The value is the rest of the line after the key, as written.
            const std::size_t keyAt = rawLine.find(t[2], rawLine.find(t[1]) + t[1].size());
            // Taken from the line rather than the tokens, so that runs of blanks inside the value
            // survive: a value written as "a  b" keeps both blanks.
            std::string value = rawLine.substr(keyAt + t[2].size());
            const auto first = value.find_first_not_of(" \t\r");
            const auto last = value.find_last_not_of(" \t\r");
            value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
            // Decoding comes after the trimming, so a blank at either end can be kept by writing
            // it as %20.
            world(decode(t[1], line)).settings.emplace_back(decode(t[2], line), decode(value, line));
        } else if (kind == "permission") {
            need(t, 4);
            world(decode(t[1], line)).permissions.emplace_back(user(decode(t[2], line)).id, decode(t[3], line));
        } else if (kind == "object") {
            need(t, 8);
            ObjectRecord o;
            WorldFixture& w = world(decode(t[1], line));
            o.id = number<int32_t>(t[2], line);
            o.type = number<uint8_t>(t[3], line);
            o.x = number<double>(t[4], line);
            o.y = number<double>(t[5], line);
            o.z = number<double>(t[6], line);
            o.model = decode(t[7], line);
            for (std::size_t i = 8; i < t.size(); ++i) {
                const auto eq = t[i].find('=');
                // Unlike a world's options, each one here needs a '='. Only the first one splits,
                // so "data=a=b" stores "a=b".
                if (eq == std::string::npos)
                    fail("object option without value: " + t[i]);
                const std::string key = t[i].substr(0, eq);
                const std::string value = decode(t[i].substr(eq + 1), line);
                if (key == "action")
                    o.action = value;
                else if (key == "description")
                    o.description = value;
                else if (key == "data")
                    o.data = value;
                else if (key == "owner")
                    o.owner = number<int32_t>(value, line);
                else if (key == "time")
                    o.time = number<int32_t>(value, line);
                else if (key == "rotation") {
                    float r[4];
                    std::size_t at = 0;
                    for (int k = 0; k < 4; ++k) {
                        // For "0,1,0,90" the commas at 1, 3 and 5 end the first three numbers. The
                        // fourth search finds none, and substr then takes the rest, "90". With
                        // fewer than three commas the check below fails.
                        const auto comma = value.find(',', at);
                        r[k] = number<float>(value.substr(at, comma - at), line);
                        if (k < 3 && comma == std::string::npos)
                            fail("rotation needs x,y,z,angle");
                        at = comma + 1;
                    }
                    o.rotationX = r[0];
                    o.rotationY = r[1];
                    o.rotationZ = r[2];
                    o.rotationAngle = r[3];
                } else
                    fail("unknown object option " + key);
            }
            w.objects.push_back(std::move(o));
        } else if (kind == "terrain") {
            need(t, 8);
            WorldFixture& w = world(decode(t[1], line));
            const int nodeX = number<int>(t[4], line), nodeZ = number<int>(t[5], line);
            // A tile has 4 by 4 nodes, so each node index runs from 0 to 3.
            if (nodeX < 0 || nodeX > 3 || nodeZ < 0 || nodeZ > 3)
                fail("terrain node out of range");
            TerrainNode node;
            node.revision = number<int32_t>(t[6], line);
            if (node.revision < 0)
                fail("terrain revision must not be negative");
            // One height fills all cells of the node, as does the optional flags value; without it
            // the flags stay 0.
            node.height.fill(number<float>(t[7], line));
            if (t.size() > 8)
                node.flags.fill(number<uint16_t>(t[8], line));
            // A later line with the same tile and node replaces the earlier node.
            w.terrain[{number<int32_t>(t[2], line), number<int32_t>(t[3], line), nodeX, nodeZ}] = node;
        } else {
            fail("unknown entry " + kind);
        }
    }
};

} // namespace

// The pointer leads into the users vector, so adding a user can invalidate it. An unknown name
// gives null.
const User* Fixture::findUser(const std::string& name) const
{
    for (const User& u : users)
        if (u.name == name)
            return &u;
    return nullptr;
}

const User* Fixture::findUser(int32_t id) const
{
    for (const User& u : users)
        if (u.id == id)
            return &u;
    return nullptr;
}

WorldFixture* Fixture::findWorld(const std::string& name)
{
    for (WorldFixture& w : worlds)
        if (w.name == name)
            return &w;
    return nullptr;
}

Fixture parseFixture(const std::string& text)
{
    Fixture fx;
    std::istringstream in(text);
    int line = 0;
    for (std::string raw; std::getline(in, raw);) {
        // Counted before blank lines are skipped, so that messages match the line numbers of the
        // text.
        ++line;
        // The comment is cut before any decoding, so a '#' inside a value has to be written as
        // %23.
        const auto hash = raw.find('#');
        const std::string content = raw.substr(0, hash);
        const auto tokens = split(content);
        if (tokens.empty())
            continue;
        LineParser{fx, line}.parse(tokens, content);
    }
    return fx;
}

Fixture loadFixture(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read fixture " + path);
    std::ostringstream s;
    // An empty file inserts nothing and leaves s empty, which parses to an empty Fixture.
    s << in.rdbuf();
    return parseFixture(s.str());
}

} // namespace quelora::testserver
