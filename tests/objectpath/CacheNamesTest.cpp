/*
 * Checks how object names and URLs become cache file names, model file names, paths below a root,
 * request URLs and redirect decisions. Most tests run a table of literal inputs through one
 * function of ObjectPath or zk::cachenames and compare the result exactly, so each row is a rule
 * of its own. The tests share no state. Refused input gives std::nullopt or false, not a repaired
 * value.
 */
#include "objectpath/CacheNames.h"
#include "objectpath/ObjectPath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zk::cachenames::kMaxFileNameBytes;

struct NameCase {
    std::string name;
    std::string expected;
};

TEST(UrlToFileName, MapsEveryUnsafeCharacter)
{
    // One dash replaces one character: in "a/../b" the slash, the two dots and the other slash
    // give four. Dots are replaced in pairs from the left, which is why "..." keeps its third.
    // Here only "" and "." gain a character, since neither could name a file.
    const NameCase cases[] = {
        {"tree.zip", "tree.zip"},
        {"a/../b", "a----b"},
        {"...", "--."},
        {"..", "--"},
        {"../../etc/passwd", "------etc-passwd"},
        {"a:b", "a-b"},
        {"a?b*c<d>e|f\\g\"h", "a-b-c-d-e-f-g-h"},
        {"http://host:80/x/y.jpg?v=1", "http---host-80-x-y.jpg-v=1"},
        {std::string("a\x01\x1f"
                     "b",
                     4),
         "a--b"},
        {std::string("a\nb\tc"), "a-b-c"},
        {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"}, // bytes >= 0x80 stay
        {"", "-"},
        {".", "-."},
        {"a b.png", "a b.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObjectPath::urlToFileName(c.name), c.expected) << "name: " << c.name;
}

TEST(UrlToFileName, NeverNamesAParentOrASubfolder)
{
    const std::string hostile[] = {"..", "../", "/..", "....", "a/..", "..\\..", ".", "", "/", "//"};
    for (const auto& name : hostile) {
        const std::string mapped = ObjectPath::urlToFileName(name);
        EXPECT_EQ(mapped.find('/'), std::string::npos) << name;
        EXPECT_EQ(mapped.find(".."), std::string::npos) << name;
        EXPECT_NE(mapped, ".") << name;
        EXPECT_FALSE(mapped.empty()) << name;
    }
}

TEST(UrlToFileName, ShortensLongNamesKeepingEndingAndDistinctness)
{
    // Both names are 430 bytes long and differ in one digit just before the ending, so keeping
    // just the head and the ending would map them to one cache file.
    const std::string longA = "http://example.com/" + std::string(400, 'a') + "?page=1.jpg";
    const std::string longB = "http://example.com/" + std::string(400, 'a') + "?page=2.jpg";
    const std::string mappedA = ObjectPath::urlToFileName(longA);
    const std::string mappedB = ObjectPath::urlToFileName(longB);
    EXPECT_LE(mappedA.size(), kMaxFileNameBytes);
    EXPECT_NE(mappedA, mappedB);
    EXPECT_EQ(mappedA.substr(mappedA.size() - 4), ".jpg");
    EXPECT_EQ(mappedA.rfind("http---example.com-aaa", 0), 0u);
    // Names at the limit are left alone.
    const std::string atLimit(kMaxFileNameBytes, 'x');
    EXPECT_EQ(ObjectPath::urlToFileName(atLimit), atLimit);
}

TEST(GetModelFilename, ReplacesTheLastEnding)
{
    // The ending starts at the last dot after the last slash, so "a.b.c" loses only ".c", while
    // "../cy" has no ending to lose and gets ".zip" appended.
    const NameCase cases[] = {
        {"tree", "tree.zip"},
        {"tree.rwx", "tree.zip"},
        {"tree.RWX", "tree.zip"},
        {"a.b.c", "a.b.zip"},
        {"shared/tree.rwx", "shared/tree.zip"},
        {"v1.2/tree", "v1.2/tree.zip"}, // a dot in a folder is no ending
        {"../cy", "../cy.zip"},
        {"", ".zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObjectPath::getModelFilename(c.name), c.expected) << c.name;
}

TEST(FetchableUrl, OnlyHttpAndHttps)
{
    // The scheme is matched in either case and a host must follow it. The last row holds a line
    // break, which could otherwise begin a header line of its own in the request.
    const std::pair<std::string, bool> cases[] = {
        {"http://127.0.0.1/x", true},
        {"https://example.com/", true},
        {"HTTP://EXAMPLE.COM/", true},
        {"file:///etc/passwd", false},
        {"ftp://example.com/x", false},
        {"gopher://example.com/", false},
        {"dict://example.com/", false},
        {"example.com/x", false},
        {"http://", false},
        {"", false},
        {"http://a/b\r\nHost: evil", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(zk::cachenames::isFetchableUrl(url), expected) << url;
}

TEST(EncodeForRequest, EncodesBlanksAndHighBytesOnly)
{
    EXPECT_EQ(zk::cachenames::encodeForRequest("http://h/a b.zip"), "http://h/a%20b.zip");
    EXPECT_EQ(zk::cachenames::encodeForRequest("http://h/caf\xc3\xa9"), "http://h/caf%C3%A9");
    // An existing escape must pass unchanged; encoding its percent sign would turn "%20" into
    // "%2520".
    EXPECT_EQ(zk::cachenames::encodeForRequest("http://h/a%20b?x=1&y=2"), "http://h/a%20b?x=1&y=2");
}

// What may follow the object path: names reach its root at most, and stay
// a path whatever they hold.
TEST(PathBelowRoot, ResolvesInsideAndRefusesAbove)
{
    using zk::cachenames::pathBelowRoot;
    // Depth may fall to 0 but not below: "models/../shared/tree.zip" goes 1, 0, 1, 2 and resolves,
    // "textures/../../x" goes 1, 0, -1 and is refused. Where servers may read a name differently,
    // the reading that climbs furthest decides. "textures//..//..//x" would stay inside if empty
    // segments counted as folders, but merged slashes give 1, 0, -1. Likewise "a\b" is taken as
    // one folder, not two, before three steps up.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"textures/wood.jpg", "textures/wood.jpg"},
        {"models/../shared/tree.zip", "shared/tree.zip"},
        {"textures/a/../b/./c.jpg", "textures/b/c.jpg"},
        {"textures//./x", "textures/x"},
        {"textures/dir/", "textures/dir/"},
        {"textures/%2e%2e/x", "x"},
        {"textures/a?b=c#d.jpg", "textures/a%3Fb=c%23d.jpg"},
        {"textures/a\\b.jpg", "textures/a%5Cb.jpg"},
        {"", ""},
        {"..", std::nullopt},
        {"textures/../../x", std::nullopt},
        {"textures/../../../../etc/passwd", std::nullopt},
        {"textures/%2e%2e/%2E%2e/x", std::nullopt},
        {"textures/..%2f..%2fx", std::nullopt},
        {"textures/..\\..\\x", std::nullopt},
        {"textures/..;/..;/x", std::nullopt},
        {"textures//..//..//x", std::nullopt}, // servers merge slashes
        {"textures/a\\b/../../../x", std::nullopt},
    };
    for (const auto& [relative, expected] : cases)
        EXPECT_EQ(pathBelowRoot(relative), expected) << relative;
}

TEST(UrlBelowRoot, StaysOnTheObjectPathsHost)
{
    using zk::cachenames::urlBelowRoot;
    struct Case {
        std::string root;
        std::string relative;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"http://h/zk/", "models/t.zip", "http://h/zk/models/t.zip"},
        {"http://h/zk", "x", "http://h/zkx"}, // joined as given
        {"http://h", "models/t.zip", "http://h/models/t.zip"},
        {"http://h", ".evil.com/x", "http://h/.evil.com/x"},
        {"http://h:8080/zk/", "@evil.com/x", "http://h:8080/zk/@evil.com/x"},
        {"http://h/get?f=", "models/a?b", "http://h/get?f=models/a%3Fb"},
        {"http://h/zk/", "x#y", "http://h/zk/x%23y"},
        {"http://h/zk/", "../x", std::nullopt},
        {"file:///etc/", "hostname", "file:///etc/hostname"}, // never fetched anyway
    };
    for (const auto& c : cases)
        EXPECT_EQ(urlBelowRoot(c.root, c.relative), c.expected) << c.root << " + " << c.relative;
}

TEST(WithoutCredentials, DropsUserAndPasswordOnly)
{
    const NameCase cases[] = {
        {"http://u:p@h/x", "http://h/x"},
        {"http://u@h/x", "http://h/x"},
        {"https://u:p@h:8443/a?b=1", "https://h:8443/a?b=1"},
        {"http://h/x", "http://h/x"},
        {"http://h/a@b", "http://h/a@b"},
        {"not a url", "not a url"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk::cachenames::withoutCredentials(c.name), c.expected) << c.name;
}

TEST(AllowedRedirect, SameOriginOrAnUpgradeToHttps)
{
    struct Case {
        std::string from;
        std::string to;
        bool allowed;
    };
    const Case cases[] = {
        {"http://h/a", "http://h/b", true},
        {"http://h/a", "http://H/b", true},
        {"http://h:8080/a", "http://h:8080/b?c", true},
        {"https://h/a", "https://h:443/b", true},
        {"http://h/a", "https://h/b", true},
        {"http://h/a", "http://other/b", false},
        {"http://127.0.0.1:5/a", "http://localhost:5/b", false},
        {"http://h/a", "http://h:81/b", false},
        {"https://h/a", "http://h/b", false},
        {"http://h:8080/a", "https://h/b", false},
        {"http://h/a", "https://h:8443/b", false},
        {"http://h/a", "http://u:p@h/b", false},
        {"http://h/a", "http://u@h/b", false},
        {"http://h/a", "file:///etc/passwd", false},
        {"http://h/a", "ftp://h/x", false},
        {"http://h/a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk::cachenames::isAllowedRedirect(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
}

} // namespace
