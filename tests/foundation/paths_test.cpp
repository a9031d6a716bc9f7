/*
 * Checks how the program finds and creates its folders, how it replaces a file in one step, and
 * how its shared configuration behaves on first use, load and save. Path lookups read the
 * environment, so those tests set the variables first and compare the answers afterwards. Tests
 * that write folders or files mostly work in a scratch folder; the helper lookup has to write next
 * to the running executable and removes what it wrote. The shared configuration is exercised in
 * forked children, which report back through their exit code and the files they leave.
 */
#include "foundation/AtomicFile.h"
#include "foundation/ConfigFile.h"
#include "foundation/Paths.h"

#include "core_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using coretest::ScopedEnv;

// Null and "" are separate inputs here: a variable that is not set, and one that is set but empty.
// Both must lead to the default below home.
struct PathCase {
    const char* name;
    const char* home;
    const char* xdgConfig;
    const char* xdgCache;
    std::string preferencesFile;
    std::string cacheBase;
};

// The parameterized rows run in the suite Environments/PlatformPaths. The plain TESTs of the same
// name below form a suite of their own and do not use this fixture.
class PlatformPaths : public testing::TestWithParam<PathCase> {};

TEST_P(PlatformPaths, FollowTheXdgFolders)
{
    const PathCase& c = GetParam();
    // The three overrides are named objects so that they last to the end of the body; as
    // temporaries they would be gone before the lookups.
    ScopedEnv home("HOME", c.home);
    ScopedEnv config("XDG_CONFIG_HOME", c.xdgConfig);
    ScopedEnv cache("XDG_CACHE_HOME", c.xdgCache);
    EXPECT_EQ(zk::paths::preferencesFile(), c.preferencesFile);
    EXPECT_EQ(zk::paths::preferencesFolder() + "/Quelora Preferences", c.preferencesFile);
    EXPECT_EQ(zk::paths::cacheBase(), c.cacheBase);
}

// In the third row "rel" is not an absolute path and the cache variable is empty, so both are
// passed over and /h/.config and /h/.cache are used. Row names become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Environments, PlatformPaths,
                         testing::Values(PathCase{"HomeDefaults", "/h", nullptr, nullptr,
                                                  "/h/.config/Quelora/Quelora Preferences", "/h/.cache/Quelora"},
                                         PathCase{"XdgFolders", "/h", "/cfg", "/cch",
                                                  "/cfg/Quelora/Quelora Preferences", "/cch/Quelora"},
                                         PathCase{"RelativeXdgIgnored", "/h", "rel", "",
                                                  "/h/.config/Quelora/Quelora Preferences", "/h/.cache/Quelora"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformPaths, HomeWithoutEnvironmentFallsBackToPasswordDatabase)
{
    ScopedEnv home("HOME", nullptr);
    // The answer depends on the account running the tests, so only its presence can be checked.
    const std::string folder = zk::paths::homeFolder();
    EXPECT_FALSE(folder.empty());
}

TEST(PlatformPaths, ResourceFolderFromEnvironmentOrBesideTheExecutable)
{
    {
        // The inner block ends this override before the next one on the same variable begins.
        ScopedEnv resources("QUELORA_RESOURCES", "/some/where");
        EXPECT_EQ(zk::paths::resourceFolder(), "/some/where");
    }
    ScopedEnv resources("QUELORA_RESOURCES", nullptr);
    const std::string exeFolder = zk::paths::executableFolder();
    ASSERT_FALSE(exeFolder.empty());
    // Tests run from <build>/bin, and <build>/resources exists.
    EXPECT_EQ(zk::paths::resourceFolder(), exeFolder + "/../resources");
    EXPECT_TRUE(std::filesystem::is_directory(zk::paths::resourceFolder()));
}

// Helper programs: beside the executable (the build tree's bin/), else
// under ../libexec/quelora (an installed prefix); only executable files.
TEST(PlatformPaths, HelperProgramsBesideTheExecutableOrUnderLibexec)
{
    namespace fs = std::filesystem;
    const std::string exeFolder = zk::paths::executableFolder();
    ASSERT_FALSE(exeFolder.empty());
    // Relies on a program of this name standing in the folder the tests run from.
    EXPECT_EQ(zk::paths::helperProgram("foundation_paths"), exeFolder + "/foundation_paths");
    EXPECT_EQ(zk::paths::helperProgram("no-such-helper"), "");

    const fs::path libexec = fs::path(exeFolder) / ".." / "libexec" / "quelora";
    // Read before the folders are created, since afterwards the answer would always be yes; the
    // cleanup at the end depends on it.
    const bool hadLibexec = fs::exists(libexec.parent_path());
    fs::create_directories(libexec);
    const fs::path helper = libexec / "quelora-test-helper";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // lookup. A file created this way has no execute bit.
    std::ofstream(helper) << "#!/bin/sh\n";
    EXPECT_EQ(zk::paths::helperProgram("quelora-test-helper"), "") << "not executable yet";
    fs::permissions(helper, fs::perms::owner_all);
    EXPECT_EQ(zk::paths::helperProgram("quelora-test-helper"), exeFolder + "/../libexec/quelora/quelora-test-helper");
    // A libexec folder that was there before may hold other things, so then only the helper goes;
    // otherwise the whole folder made here is removed.
    fs::remove_all(hadLibexec ? helper : libexec.parent_path());
}

TEST(PlatformPaths, CreateFoldersMakesTheChainWithTheGivenMode)
{
    coretest::ScratchFolder scratch;
    const std::string deep = scratch.file("a/b/c");
    EXPECT_TRUE(zk::paths::createFolders(deep, 0700));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    // The mode applies to folders made on the way, not just to the last one.
    EXPECT_EQ(coretest::permissions(scratch.file("a")), 0700u);
    EXPECT_EQ(coretest::permissions(deep), 0700u);
    EXPECT_TRUE(zk::paths::createFolders(deep, 0700)); // exists already

    coretest::writeFile(scratch.file("file"), "x");
    // A regular file in the middle of the chain cannot become a folder, so the call reports
    // failure.
    EXPECT_FALSE(zk::paths::createFolders(scratch.file("file/sub"), 0700));
    EXPECT_FALSE(zk::paths::createFolders("", 0700));
}

TEST(AtomicFile, WritesWithModeAndReportsFailure)
{
    coretest::ScratchFolder scratch;
    const std::string path = scratch.file("out");
    coretest::writeFile(path, "previous contents");
    std::string error;
    ASSERT_TRUE(zk::util::writeFileAtomically(path, "new", 0600, &error)) << error;
    EXPECT_EQ(coretest::readFile(path), "new");
    EXPECT_EQ(coretest::permissions(path), 0600u);

    // The missing parent folder is not created for the caller, and the message names the path that
    // failed.
    EXPECT_FALSE(zk::util::writeFileAtomically(scratch.file("none/out"), "x", 0600, &error));
    EXPECT_NE(error.find("none/out"), std::string::npos) << error;

    // Renaming over a folder fails; the folder and no temporary file remain.
    std::filesystem::create_directory(scratch.file("dir"));
    EXPECT_FALSE(zk::util::writeFileAtomically(scratch.file("dir"), "x", 0600, &error));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        ++entries;
    EXPECT_EQ(entries, 2u); // "out" and "dir"
}

// A save through a symbolic link replaces the file it points to and keeps
// the link (preferences linked from a dotfiles folder); a dangling link is
// replaced by the file.
TEST(AtomicFile, SavingThroughASymbolicLinkKeepsTheLink)
{
    coretest::ScratchFolder scratch;
    std::filesystem::create_directory(scratch.file("dotfiles"));
    const std::string target = scratch.file("dotfiles/prefs");
    const std::string link = scratch.file("prefs");
    coretest::writeFile(target, "a=1\n");
    std::filesystem::create_symlink(target, link);

    ConfigFile config(link);
    EXPECT_EQ(config.getString("a", ""), "1");
    config.setString("b", "2");
    ASSERT_TRUE(config.writeToFile());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The key read from the file survives the save, and the new one follows it.
    EXPECT_EQ(coretest::readFile(target), "a=1\nb=2\n");
    size_t entries = 0; // no temporary file left beside the target
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch.file("dotfiles")))
        ++entries;
    EXPECT_EQ(entries, 1u);

    const std::string dangling = scratch.file("dangling");
    // The parent folder of this link's target is missing too, so writing through the link could
    // not succeed.
    std::filesystem::create_symlink(scratch.file("nowhere/prefs"), dangling);
    std::string error;
    ASSERT_TRUE(zk::util::writeFileAtomically(dangling, "x", 0600, &error)) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(coretest::readFile(dangling), "x");
}

// standardConfig keeps its instance for the whole process, so each case runs
// in a forked child of its own (the parent never calls it).
class StandardConfig : public testing::Test {
protected:
    // The fast style forks and runs the statement at once, so the child sees the parent's local
    // variables and scratch folder. Running the test program anew would build the fixture a second
    // time.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    // The child leaves through std::exit, which does not destroy the fixture, so the folder
    // outlives it and the parent can still read its files.
    coretest::ScratchFolder scratch;
};

TEST_F(StandardConfig, CreatesAnEmptyPrivateFileOnFirstUse)
{
    const std::string folder = scratch.file("config");
    // A failed expectation inside the child would not reach the parent's results, so the checks
    // are joined into one exit code. Variables set there need no restoring.
    EXPECT_EXIT(
        {
            ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
            ConfigFile* config = ConfigFile::standardConfig();
            const std::string path = folder + "/Quelora/Quelora Preferences";
            const bool ok = config && config == ConfigFile::standardConfig() && config->getValues().empty() &&
                            config->path() == path && std::filesystem::is_regular_file(path) &&
                            coretest::permissions(path) == 0600 && coretest::permissions(folder + "/Quelora") == 0700;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(StandardConfig, ReadsAnExistingFileAndTightensItsPermissions)
{
    // The default place below home, which the child reaches by unsetting XDG_CONFIG_HOME; a value
    // inherited from the user's session would otherwise win.
    const std::string folder = scratch.file("home/.config/Quelora");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/Quelora Preferences";
    coretest::writeFile(path, "username=someone\nrenderer=4\n");
    ::chmod(path.c_str(), 0644);
    const std::string home = scratch.file("home");
    EXPECT_EXIT(
        {
            ::unsetenv("XDG_CONFIG_HOME");
            ::setenv("HOME", home.c_str(), 1);
            ConfigFile* config = ConfigFile::standardConfig();
            const bool ok = config->getString("username", "") == "someone" && config->getInteger("renderer", 0) == 4 &&
                            coretest::permissions(path) == 0600;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(StandardConfig, SavesThroughWriteToFile)
{
    const std::string folder = scratch.file("config");
    EXPECT_EXIT(
        {
            ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
            ConfigFile* config = ConfigFile::standardConfig();
            config->setString("username", "me");
            std::exit(config->writeToFile() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // EXPECT_EXIT has waited for the child, so the saved file can be read here, from a process
    // that never loaded the configuration.
    const std::string path = folder + "/Quelora/Quelora Preferences";
    EXPECT_EQ(coretest::readFile(path), "username=me\n");
    EXPECT_EQ(coretest::permissions(path), 0600u);
}

} // namespace
