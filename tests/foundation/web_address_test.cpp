// The one check of addresses that become links or reach the desktop's
// browser: which texts are plain, which addresses pass, and the ASCII form
// their hosts take.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/StringUtil.h"
#include "foundation/WebAddress.h"

namespace {

TEST(WebAddress, TextThatShowsAsSomethingElseIsNotPlain)
{
    const struct {
        const char* what;
        std::string text;
        bool plain;
    } cases[] = {
        {"ASCII", "http://example.com/a?b=c#d", true},
        {"letters of other scripts", "\u65E5\u672C \u00E9", false}, // the blank
        {"letters of other scripts, no blank", "\u65E5\u672C\u00E9\u0434", true},
        {"empty", "", true},
        {"blank", "a b", false},
        {"tab", "a\tb", false},
        {"C0 control",
         std::string("a\x01"
                     "b"),
         false},
        {"DEL", "a\x7f", false},
        {"C1 control", "a\u0085b", false},
        {"C1 control (CSI)", "a\u009Bb", false},
        {"no-break space", "1.2\u00A0.3", false},
        {"narrow no-break space", "a\u202Fb", false},
        {"ideographic space", "a\u3000b", false},
        {"soft hyphen", "ex\u00ADample", false},
        {"left-to-right mark", "1.2\u200E.3", false},
        {"right-to-left mark", "1.2\u200F.3", false},
        {"Arabic letter mark", "a\u061Cb", false},
        {"zero-width space", "a\u200Bb", false},
        {"zero-width non-joiner", "a\u200Cb", false},
        {"zero-width joiner", "a\u200Db", false},
        {"word joiner", "a\u2060b", false},
        {"byte order mark", "\uFEFFa", false},
        {"line separator", "a\u2028b", false},
        {"paragraph separator", "a\u2029b", false},
        {"right-to-left override", "a\u202Eb", false},
        {"first strong isolate", "a\u2068b", false},
        {"private use", "a\uE000b", false},
        {"unassigned", "a\U000E0080b", false},
        {"tag character (format)", "a\U000E0041b", false},
        {"not UTF-8",
         "a\xff"
         "b",
         false},
        {"UTF-8 cut short", "a\xe2\x80", false},
        {"overlong slash",
         "a\xc0\xaf"
         "b",
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zk::isPlainText(c.text), c.plain) << c.what << ": " << zk::escapeString(c.text);
}

TEST(WebAddress, OnlyPlainWebAddressesPassAndHostsTakeTheirAsciiForm)
{
    const struct {
        std::string text;
        std::optional<std::string> address;
    } cases[] = {
        {"http://example.com", "http://example.com"},
        {"HTTPS://Example.com/a?b=c&d#e", "HTTPS://Example.com/a?b=c&d#e"},
        {"https://example.com/\u65E5\u672C", "https://example.com/\u65E5\u672C"},
        {"http://example.com:8080/", "http://example.com:8080/"},
        {"http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        // Hosts in other scripts show as the ASCII names they resolve to.
        {"http://b\u00FCcher.example/k\u00E4se", "http://xn--bcher-kva.example/k\u00E4se"},
        {"https://\u0430pple.com/", "https://xn--pple-43d.com/"}, // Cyrillic a
        {"http://b\u00FCcher.example:80/", "http://xn--bcher-kva.example:80/"},
        {"http://\u65E5\u672C.example?q", "http://xn--wgv71a.example?q"},
        // Not web addresses.
        {"", std::nullopt},
        {"http://", std::nullopt},
        {"http:///path", std::nullopt},
        {"http://:80/", std::nullopt},
        {"http://user@/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"http:/example.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"-h", std::nullopt},
        // Addresses that read as other ones.
        {"http://10.0.0.1\u200F/", std::nullopt},
        {"http://example.com/\u202Egpj.exe", std::nullopt},
        {"https://\u2066evil.example\u2069.good.example", std::nullopt},
        {"http://exa\u00ADmple.com", std::nullopt},
        {"http://example.com\u00A0.evil", std::nullopt},
        {"http://example.com/\u2028", std::nullopt},
        {"http://a b", std::nullopt},
        {"http://a\x7f", std::nullopt},
        {"http://\xff", std::nullopt},
        // An address literal in another script, and compatibility forms that
        // would become ASCII punctuation and move the end of the host.
        {"http://h@[1t\u65E5\u672A.]\u65E5\u672A.]t", std::nullopt},
        {"http://evil.example\uFF0Fgood.example/", std::nullopt},
        {"http://evil.example\uFF20good.example/", std::nullopt},
        {"http://evil.example\uFF3C@good.example/", std::nullopt},
        // A host that is not what the address begins with. Browsers end the
        // host at a backslash as at a slash: the first two open
        // evil.example, the third a look-alike of apple.com.
        {"http://evil.example\\@good.example/", std::nullopt},
        {"https://evil.example\\good.example/", std::nullopt},
        {"http://\u0430pple.com\\@x.example/", std::nullopt},
        {"http://evil.example:80\\x", std::nullopt},
        {"http://[::1]\\x", std::nullopt},
        {"http://evil.example?\\@good.example/", "http://evil.example?\\@good.example/"},
        {"http://evil.example/a\\b", "http://evil.example/a\\b"},
        // User information: a name where the reader looks for the host.
        {"http://bank.example.com@evil.example/", std::nullopt},
        {"http://user:pw@host.example/", std::nullopt},
        {"http://user@example.com:8080/", std::nullopt},
        {"http://user@b\u00FCcher.example:80/", std::nullopt},
        {"https://@evil.example/", std::nullopt},
        {"http://evil.example/@good.example", "http://evil.example/@good.example"},
        {"http://evil.example#@good.example", "http://evil.example#@good.example"},
        // A host that browsers decode: '%' in the host opens another name
        // (bank.example.evil.example, a Cyrillic look-alike of apple.com);
        // the path, query and fragment keep theirs.
        {"https://bank.example%2eevil.example/login", std::nullopt},
        {"http://%D0%B0pple.com/", std::nullopt},
        {"http://%65xample.com/", std::nullopt},
        {"http://example.com%3A80/", std::nullopt},
        {"http://[::1%25lo]/", std::nullopt},
        {"http://b\u00FCcher%2eevil.example/", std::nullopt},
        {"http://example.com:8080/path%2e", "http://example.com:8080/path%2e"},
        {"http://example.com/?q=%2e#%40", "http://example.com/?q=%2e#%40"},
        // Numbers a browser reads as an IPv4 address pass only as four
        // decimal parts: each of these opens 127.0.0.1.
        {"http://0x7f.1/", std::nullopt},
        {"http://2130706433/", std::nullopt},
        {"http://017700000001/", std::nullopt},
        {"http://127.1/", std::nullopt},
        {"http://127.0.1/", std::nullopt},
        {"http://0177.0.0.1/", std::nullopt},
        {"http://127.0.0.01/", std::nullopt},
        {"http://0x7f000001/", std::nullopt},
        {"http://0X7F.0.0.1/", std::nullopt},
        {"http://127.0.0.0x1/", std::nullopt},
        {"http://127.0.0.1./", std::nullopt},
        {"http://\uFF11\uFF12\uFF17.1/", std::nullopt}, // full-width digits
        {"http://127\u30020\u30021/", std::nullopt},    // ideographic full stops
        // Numbers no browser opens as one address: not four parts of 0..255,
        // or a name before a number.
        {"http://256.0.0.1/", std::nullopt},
        {"http://1.2.3.4.5/", std::nullopt},
        {"http://1..2.3/", std::nullopt},
        {"http://example.123/", std::nullopt},
        {"http://example.0x/", std::nullopt},
        {"http://99999999999999999999/", std::nullopt},
        // Near misses: dotted decimal, and names whose last label is no
        // number.
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://10.0.0.255/", "http://10.0.0.255/"},
        {"http://0.0.0.0/", "http://0.0.0.0/"},
        {"http://255.255.255.255/", "http://255.255.255.255/"},
        {"http://1.example/", "http://1.example/"},
        {"http://1example.com/", "http://1example.com/"},
        {"http://example.com./", "http://example.com./"},
        {"http://127.0.0.1x/", "http://127.0.0.1x/"},
        {"http://0xg.example/", "http://0xg.example/"},
        {"http://[::1]/", "http://[::1]/"},
        {"http://[::ffff:127.0.0.1]/", "http://[::ffff:127.0.0.1]/"},
        {"https://xn--pple-43d.com/", "https://xn--pple-43d.com/"},
        {"http://\uFF11.example/", "http://1.example/"}, // full-width digit
        // After the host, a port: decimal digits up to 65535, or nothing
        // (the scheme's own).
        {"http://example.com:80x/", std::nullopt},
        {"http://example.com:65536/", std::nullopt},
        {"http://example.com:99999999999999999999/", std::nullopt},
        {"http://example.com:-1/", std::nullopt},
        {"http://example.com:+80/", std::nullopt},
        {"http://example.com:80:81/", std::nullopt},
        {"http://example.com:0x50/", std::nullopt},
        {"http://[::1]evil.example/", std::nullopt},
        {"http://[::1]:80x/", std::nullopt},
        {"http://example.com:65535/", "http://example.com:65535/"},
        {"http://example.com:0/", "http://example.com:0/"},
        {"http://example.com:/", "http://example.com:/"},
        {"http://example.com:", "http://example.com:"},
        {"http://[::1]:/x", "http://[::1]:/x"},
        {"http://b\u00FCcher.example:8080/", "http://xn--bcher-kva.example:8080/"},
        {"http://b\u00FCcher.example:8o/", std::nullopt},
        // Hosts a browser refuses, which open nothing and may read as
        // another: brackets outside an address literal, literals that are
        // no IPv6 address, empty labels, "xn--" labels that do not decode,
        // characters that may not stand in a host.
        {"https://]/", std::nullopt},
        {"http://evil[:0#f", std::nullopt},
        {"http://evil.example]/", std::nullopt},
        {"http://ev[il.example/", std::nullopt},
        {"http://[::1]]/", std::nullopt},
        {"http://[::1::2]/", std::nullopt},
        {"http://[evil.example]/", std::nullopt},
        {"http://[]/", std::nullopt},
        {"http://[:::1]/", std::nullopt},
        {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
        {"http://[1:2:3:4:5:6:7]/", std::nullopt},
        {"http://[12345::1]/", std::nullopt},
        {"http://[g::1]/", std::nullopt},
        {"http://[::ffff:256.0.0.1]/", std::nullopt},
        {"http://[::ffff:1.2.3]/", std::nullopt},
        {"http://[::ffff:01.2.3.4]/", std::nullopt},
        {"http://[::1.2.3.4:5]/", std::nullopt},
        {"http://[fe80::1%eth0]/", std::nullopt},
        {"http://a..example/", std::nullopt},
        {"http://.example/", std::nullopt},
        {"http://./", std::nullopt},
        {"http://example.com../", std::nullopt},
        {"http://xn--/", std::nullopt},
        {"http://xn--.example/", std::nullopt},
        {"http://good.xn--/", std::nullopt},
        {"http://xn--a.example/", std::nullopt},
        {"http://XN--ASDF.example/", std::nullopt},
        {"http://xn--bcher-kva-.example/", std::nullopt},
        {"http://evil<good.example/", std::nullopt},
        {"http://a^b.example/", std::nullopt},
        {"http://a|b.example/", std::nullopt},
        // Near misses that browsers open as they show.
        {"http://[2001:db8::1]:8080/", "http://[2001:db8::1]:8080/"},
        {"http://[2001:DB8:0:0:0:0:0:1]/", "http://[2001:DB8:0:0:0:0:0:1]/"},
        {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7::]/"},
        {"http://[::]/", "http://[::]/"},
        {"http://[1::2:3.4.5.6]/", "http://[1::2:3.4.5.6]/"},
        {"http://xn--bcher-kva.example/", "http://xn--bcher-kva.example/"},
        {"http://XN--BCHER-KVA.example/", "http://XN--BCHER-KVA.example/"},
        {"http://a_b.example/", "http://a_b.example/"},
        {"http://-a.example/", "http://-a.example/"},
        {"http://stra\u00DFe.example/", "http://xn--strae-oqa.example/"}, // no transitional "ss"
        {"http://example.com/%2e%2E/x", "http://example.com/%2e%2E/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zk::browserAddress(c.text), c.address) << zk::escapeString(c.text);
        if (c.address) {
            EXPECT_EQ(zk::browserAddress(*c.address), c.address) << "the ASCII form passes as it is";
        }
    }
}

} // namespace
