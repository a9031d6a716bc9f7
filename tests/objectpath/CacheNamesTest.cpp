#include "objectpath/CacheNames.h"
#include "objectpath/ObjectPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zk::cachenames::kMaxFileNameBytes;

struct NameCase {
    std::string name;
    std::string expected;
};

TEST(UrlToFileName, MapsEveryUnsafeCharacter)
{
    const NameCase cases[] = {
        {"tree.zip", "tree.zip"},
        {"a/../b", "a----b"},
        {"...", "--."},
        {"..", "--"},
        {"../../etc/passwd", "------etc-passwd"},
        {"a:b", "a-b"},
        {"a?b*c<d>e|f\\g\"h", "a-b-c-d-e-f-g-h"},
        {"http://host:80/x/y.jpg?v=1", "http---host-80-x-y.jpg-v=1"},
        {std::string("a\x01\x1f" "b", 4), "a--b"},
        {std::string("a\nb\tc"), "a-b-c"},
        {"caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},  // bytes >= 0x80 stay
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
    const NameCase cases[] = {
        {"tree", "tree.zip"},
        {"tree.rwx", "tree.zip"},
        {"tree.RWX", "tree.zip"},
        {"a.b.c", "a.b.zip"},
        {"shared/tree.rwx", "shared/tree.zip"},
        {"", ".zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ObjectPath::getModelFilename(c.name), c.expected) << c.name;
}

TEST(FetchableUrl, OnlyHttpAndHttps)
{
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
    EXPECT_EQ(zk::cachenames::encodeForRequest("http://h/a%20b?x=1&y=2"), "http://h/a%20b?x=1&y=2");
}

} // namespace
