// Choosing how to play a downloaded sound file: archives typed by their
// first entry (a WAV entry extracted), other files by their own ending.
// Archives are made at test time with zip and gzip.
#include "audio/SoundFile.h"
#include "audio/WavLoader.h"

#include "tests/audio/AudioTestSupport.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace audiotest;
using zkaudio::SoundFileType;

namespace {

// Each test gets its own folder holding the same four set-up files; archives are built beside
// them, and the whole folder goes when the test ends.
class SoundFileChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = makeTempDir("soundfile");
        // One channel of 64 samples at 16 bits gives 64 * 2 = 128 data bytes, the size the loader
        // test expects.
        wav_ = pcmWav(1, 8000, 16, sine16(64, 1, 8000, 440));
        writeFile(dir_ / "chime.wav", wav_);
        writeFile(dir_ / "Bell.WAV", wav_);
        // The content is no MP3 on purpose: the cases using it expect Mp3, so the type has to come
        // from the name alone.
        writeFile(dir_ / "tune.mp3", "not really an mp3");
        writeFile(dir_ / "readme.txt", "a sound pack\n");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs a tool in the test folder; the archive it makes is named by the caller.
    void run(std::vector<std::string> args)
    {
        // The shell takes the folder as $0 and the tool with its arguments as "$@", so file names
        // stay relative to the test folder and nothing in them is split or expanded again.
        args.insert(args.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", dir_.string()});
        // A failed assertion here leaves only this helper; the calling test is marked failed but
        // runs on.
        ASSERT_TRUE(runTool(args));
    }

    std::filesystem::path dir_;
    std::string wav_;
};

TEST_F(SoundFileChoiceTest, ArchivesByFirstEntryOtherFilesByTheirEnding)
{
    struct Case {
        const char* name;
        const char* download;       // the file handed over, in the test folder
        // A nullptr in the table becomes an empty function, which the loop skips.
        std::function<void()> make; // makes it, unless it is one of the set-up files
        const char* password;
        SoundFileType type;
        bool fromArchive;
        std::optional<std::string> wav; // the WAV bytes handed on, when any
    };
    const std::string wav = wav_;
    const Case cases[] = {
        {"plain WAV", "chime.wav", nullptr, "", SoundFileType::Wav, false, wav},
        {"ending in capitals", "Bell.WAV", nullptr, "", SoundFileType::Wav, false, wav},
        {"WAV entry named in capitals, download without ending", "download1",
         [&] {
             // zip adds .zip to an archive name without an ending, so the archive is made under
             // that name and renamed afterwards.
             run({"zip", "-q", "-X", "download1.zip", "Bell.WAV"});
             std::filesystem::rename(dir_ / "download1.zip", dir_ / "download1");
         },
         "", SoundFileType::Wav, true, wav},
        {"first entry decides", "pack.wav",
         [&] {
             // Entries are stored in argument order, so readme.txt comes first. Neither the later
             // WAV entry nor the download's own .wav ending may turn the result into Wav.
             run({"zip", "-q", "-X", "pack.zip", "readme.txt", "chime.wav"});
             std::filesystem::rename(dir_ / "pack.zip", dir_ / "pack.wav");
         },
         "", SoundFileType::Unsupported, true, std::nullopt},
        {"zipped MP3", "tune.zip",
         [&] {
             run({"zip", "-q", "-X", "-0", "tune.zip", "tune.mp3"});
         },
         "", SoundFileType::Mp3, true, std::nullopt},
        {"gzip with its stored name", "dl.bin",
         [&] {
             // The redirection needs a shell of its own, since run() passes its arguments on
             // literally.
             run({"sh", "-c", "gzip -N -c chime.wav > dl.bin"});
         },
         "", SoundFileType::Wav, true, wav},
        {"gzip without a name", "dl.ogg",
         [&] {
             // Without a stored name there is nothing to type the entry by, and the .ogg ending is
             // not used instead: the result stays Unsupported but still counts as coming from an
             // archive.
             run({"sh", "-c", "gzip -n -c chime.wav > dl.ogg"});
         },
         "", SoundFileType::Unsupported, true, std::nullopt},
        {"encrypted WAV with the password", "locked.zip",
         [&] {
             run({"zip", "-q", "-X", "-P", "secret", "locked.zip", "chime.wav"});
         },
         "secret", SoundFileType::Wav, true, wav},
        {"encrypted WAV with a wrong password: the download's own ending", "locked2.zip",
         [&] {
             // The entry can't be read, so .zip itself is judged, which is no sound ending; hence
             // fromArchive is false here.
             run({"zip", "-q", "-X", "-P", "secret", "locked2.zip", "chime.wav"});
         },
         "wrong", SoundFileType::Unsupported, false, std::nullopt},
        {"empty zip: the download's own ending", "empty.wav",
         [&] { writeFile(dir_ / "empty.wav", std::string("PK\5\6", 4) + std::string(18, '\0')); }, "",
         SoundFileType::Wav, false, std::string("PK\5\6", 4) + std::string(18, '\0')},
        {"Ogg by ending", "x.OGG", [&] { writeFile(dir_ / "x.OGG", "OggS"); }, "", SoundFileType::Vorbis, false,
         std::nullopt},
        {"Opus by ending", "x.opus", [&] { writeFile(dir_ / "x.opus", "OggS"); }, "", SoundFileType::Opus, false,
         std::nullopt},
        {"no ending", "sound", [&] { writeFile(dir_ / "sound", wav); }, "", SoundFileType::Unsupported, false,
         std::nullopt},
        {"dot in the folder only", "dir.wav/sound",
         [&] {
             // The ending must be sought in the last path component only; a search for the last
             // dot in the whole path would find the folder's.
             std::filesystem::create_directory(dir_ / "dir.wav");
             writeFile(dir_ / "dir.wav/sound", wav);
         },
         "", SoundFileType::Unsupported, false, std::nullopt},
        {"missing file", "missing.wav", nullptr, "", SoundFileType::Unsupported, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.make)
            c.make();
        // Capturing starts after the archive is made, so messages from zip or gzip stay visible.
        // GoogleTest allows one stderr capture at a time, so each must be ended before the next
        // case begins.
        testing::internal::CaptureStderr();
        const zkaudio::SoundFileChoice choice = zkaudio::chooseSoundFile((dir_ / c.download).string(), c.password);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(choice.type, c.type);
        EXPECT_EQ(choice.fromArchive, c.fromArchive);
        // Fatal, because the stream is dereferenced below; a mismatch also ends the remaining
        // cases.
        ASSERT_EQ(static_cast<bool>(choice.wav), c.wav.has_value());
        if (c.wav) {
            const std::string bytes(std::istreambuf_iterator<char>(*choice.wav), {});
            EXPECT_EQ(bytes, *c.wav);
        }
    }
}

TEST_F(SoundFileChoiceTest, ExtractedWavPlaysAsTheFileItself)
{
    run({"zip", "-q", "-X", "bell.zip", "Bell.WAV"});
    zkaudio::SoundFileChoice choice = zkaudio::chooseSoundFile((dir_ / "bell.zip").string(), "");
    ASSERT_TRUE(choice.wav);
    zkaudio::WavLoader loader;
    ASSERT_TRUE(loader.read(*choice.wav)) << loader.error();
    EXPECT_TRUE(loader.format().validatePCM());
    EXPECT_EQ(loader.data().size(), 128u);
}

// A WAV entry that inflates beyond what the WAV reader would keep is not
// extracted at all (a small archive must not fill the memory).
TEST_F(SoundFileChoiceTest, OversizedWavEntryIsNotExtracted)
{
    // Growing the file pads it with zeros, one byte past the limit, and zeros compress to very
    // little.
    std::filesystem::resize_file(dir_ / "chime.wav", zkaudio::kMaxWavEntryBytes + 1);
    run({"zip", "-q", "-X", "big.zip", "chime.wav"});
    // Shows that the archive itself is under 1 MiB, so the refusal must come from the unpacked
    // size.
    ASSERT_LT(std::filesystem::file_size(dir_ / "big.zip"), 1u << 20);
    testing::internal::CaptureStderr();
    const zkaudio::SoundFileChoice choice = zkaudio::chooseSoundFile((dir_ / "big.zip").string(), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(choice.type, SoundFileType::Unsupported);
    EXPECT_FALSE(choice.wav);
}

} // namespace
