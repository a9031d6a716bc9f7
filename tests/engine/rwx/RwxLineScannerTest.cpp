// The reader's line scanner must read exactly what formatted extraction
// from the classic-locale string stream reads: compared read by read.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "engine/formats/RwxLineScanner.h"
#include "engine/formats/StringReader.h"

using zkmodelio::detail::RwxLineScanner;

namespace {

// Plays one list of reads on a StringReader and on an RwxLineScanner and compares the two after
// each step, so the stream supplies the expected results and none are written by hand. Neither
// reader is reset between reads: where the first one stops or fails decides what the next one
// sees, and the comparison covers that too. Hand-picked lines hold the awkward number forms, and a
// seeded generator adds 50,000 short random ones.
enum class Read { Word, Float, Int };

// Runs the same reads on both and reports the first difference.
::testing::AssertionResult sameReads(const std::string& line, const std::vector<Read>& reads)
{
    zk::util::StringReader stream;
    stream.setLine(line);
    RwxLineScanner scanner(line);
    for (std::size_t i = 0; i < reads.size(); ++i) {
        std::string where = "line \"" + line + "\" read " + std::to_string(i);
        switch (reads[i]) {
        case Read::Word: {
            // Both targets start with the same mark, so a read that finds no word must leave its
            // string as the stream does, or the comparison fails.
            std::string a = "?";
            std::string b = "?";
            const bool okA = static_cast<bool>(stream >> a);
            const bool okB = scanner.word(b);
            if (okA != okB || a != b)
                return ::testing::AssertionFailure() << where << ": word " << a << " vs " << b;
            break;
        }
        case Read::Float: {
            // A marker shows whether a failed read wrote 0 or left the value alone.
            float a = 42.0f;
            float b = 42.0f;
            stream >> a;
            scanner.readFloat(b);
            const bool failA = stream.fail();
            if (failA != scanner.failed())
                return ::testing::AssertionFailure() << where << ": float fail " << failA << " vs " << scanner.failed();
            // Out-of-range numbers saturate in the stream and read 0 here; both fail.
            const bool saturated = failA && std::fabs(a) == std::numeric_limits<float>::max();
            // The exemption asks for a failed read, so the largest float read successfully must
            // still agree exactly.
            if (a != b && !saturated)
                return ::testing::AssertionFailure() << where << ": float " << a << " vs " << b;
            break;
        }
        case Read::Int: {
            // Starts at 0 because readInt returns a value instead of filling a target: once the
            // stream has failed, a stays 0 and readInt must return 0 too. Overflow gets no
            // exemption here, unlike floats.
            int a = 0;
            stream >> a;
            const int b = scanner.readInt();
            const bool failA = stream.fail();
            if (failA != scanner.failed() || a != b)
                return ::testing::AssertionFailure()
                       << where << ": int " << a << "/" << failA << " vs " << b << "/" << scanner.failed();
            break;
        }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(RwxLineScanner, HandPickedNumbers)
{
    const char* const lines[] = {
        "1 2 3",
        "  -1.5e3\t+.25 7.",
        "1.5.3 4",
        "0e5 1",
        "00.5",
        "1e 2",
        "1e+ 3",
        "-.e1",
        ". 5",
        "+-3",
        "-+3",
        "0x10 2",
        "1e39 1",
        "1e-50 2",
        "nan 1",
        "inf 2",
        "12abc 3",
        "2147483648 1",
        "-2147483649",
        "99999999999999999999 5",
        "007 -0",
        "3\r",
        "\v4\f5",
        "1E5 2e-2",
        "-",
        "+",
        "",
        "   ",
        "5e",
        ".5e-3x",
    };
    const std::vector<Read> floats{Read::Float, Read::Float, Read::Float};
    const std::vector<Read> ints{Read::Int, Read::Int, Read::Int};
    // Changing the kind of read shows where each one stops. In "1.5.3 4" the int takes 1, the word
    // takes ".5.3" and the float takes 4.
    const std::vector<Read> mixed{Read::Int, Read::Word, Read::Float, Read::Word};
    for (const char* line : lines) {
        EXPECT_TRUE(sameReads(line, floats));
        EXPECT_TRUE(sameReads(line, ints));
        EXPECT_TRUE(sameReads(line, mixed));
    }
}

TEST(RwxLineScanner, RandomLinesReadTheSame)
{
    // Lines made of the characters that matter to number parsing.
    const std::string alphabet = "0123456789 ..--++eEx\t\rab";
    // The fixed seed gives the same lines on each run, so a reported mismatch can be repeated.
    // Points and signs stand twice in the alphabet and come up more often.
    std::mt19937 random(12345);
    for (int round = 0; round < 50000; ++round) {
        std::string line;
        // Lengths run from 0 to 15, so empty lines and lines too short for five reads occur as
        // well.
        const int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i)
            line += alphabet[random() % alphabet.size()];
        std::vector<Read> reads;
        for (int i = 0; i < 5; ++i)
            reads.push_back(static_cast<Read>(random() % 3));
        ASSERT_TRUE(sameReads(line, reads));
    }
}

} // namespace
