/*
 * Checks that what goes through an AtomicOutputFile reaches the target's name only at commit, and
 * that a failed or abandoned write leaves the old content in place. The fixture gives each test an
 * empty directory and removes it afterwards. Tests plant files or links there with plain streams,
 * write through the class, then read the target back. Several also compare the directory's full
 * listing, where a leftover temporary would show up as an extra name.
 */
#include <varnel/core/concept/Exception.h>
#include <varnel/core/system/AtomicOutputFile.h>

#include "common/ScratchMount.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

using namespace Varnel;
namespace fs = std::filesystem;

namespace
{
  class AtomicOutputFileTest : public ::testing::Test
  {
  protected:
    void SetUp() override
    {
      // Process id and test name keep test processes running at the same time out of each other's
      // directories.
      dir_ = fs::temp_directory_path() / ("varnel_atomic_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::remove_all(dir_);
      fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static std::string read(const fs::path& p)
    {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }

    // The unnamed stream is destroyed at the end of the statement, which closes the file, so the
    // text can be read back on the next line.
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    // Includes dot files, so temporaries count. Iteration order is unspecified, hence the sort.
    std::vector<std::string> names() const
    {
      std::vector<std::string> n;
      for (const auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
      std::sort(n.begin(), n.end());
      return n;
    }

    fs::path dir_;
  };
}

TEST_F(AtomicOutputFileTest, TargetChangesOnlyAtCommitAndKeepsItsPermissions)
{
  const std::string target = path("out.mzML");
  write(target, "old");
  // 0640 is neither the 0600 mkstemp gives nor the 0644 usual under umask 022, so the check after
  // commit can tell kept permissions from default ones.
  fs::permissions(target, fs::perms(0640));
  {
    AtomicOutputFile file(target);
    file.stream() << "new content";
    // Without the flush the text could still sit in the stream's buffer, and the read of the
    // working path below would miss it.
    file.stream().flush();
    EXPECT_EQ(read(target), "old");
    // The work goes to a recognisable name beside the target.
    EXPECT_EQ(fs::path(std::string(file.workingPath())).parent_path(), dir_);
    EXPECT_TRUE(std::regex_match(fs::path(std::string(file.workingPath())).filename().string(),
                                 std::regex(R"(\.out\.mzML\.[A-Za-z0-9]{6}\.tmp)")))
      << file.workingPath();
    EXPECT_EQ(read(std::string(file.workingPath())), "new content");
    file.commit();
    EXPECT_TRUE(file.committed());
    file.commit(); // once is enough
  }
  EXPECT_EQ(read(target), "new content");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(names(), std::vector<std::string>{"out.mzML"});
}

TEST_F(AtomicOutputFileTest, WithoutCommitNothingChanges)
{
  const std::string target = path("out.mzML");
  write(target, "old");
  {
    // Neither commit nor discard is called: the destructor at the closing brace has to clean up.
    AtomicOutputFile file(target);
    file.stream() << std::string(3 << 20, 'x'); // more than the buffer: bytes reached the disc
  }
  {
    AtomicOutputFile file(path("fresh.mzML"));
    file.stream() << "never published";
    file.discard();
    // A buffered insertion may succeed by itself, so the flush is part of the condition: one of
    // the two must fail.
    EXPECT_FALSE(file.stream() << "more" && file.stream().flush()) << "writing after discard fails";
    EXPECT_THROW(file.commit(), Exception::UnableToCreateFile);
  }
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"out.mzML"});
}

// A symbolic link planted under the target's name is replaced, never written through.
TEST_F(AtomicOutputFileTest, PlantedSymlinkIsReplacedNotFollowed)
{
  const std::string victim = path("victim.txt");
  write(victim, "precious");
  fs::create_symlink(victim, path("out.mzML"));
  // Writing through this link would create "nowhere", which the last check would find.
  fs::create_symlink(path("nowhere"), path("dangling.mzML"));
  for (const char* name : {"out.mzML", "dangling.mzML"})
  {
    AtomicOutputFile file(path(name));
    file.stream() << "written";
    file.commit();
    EXPECT_FALSE(fs::is_symlink(path(name)));
    EXPECT_EQ(read(path(name)), "written");
  }
  EXPECT_EQ(read(victim), "precious");
  EXPECT_FALSE(fs::exists(path("nowhere")));
}

TEST_F(AtomicOutputFileTest, UncreatableTargetsRaiseNamingTheTarget)
{
  fs::create_directory(path("dir"));
  for (const std::string& target : {path("no/such/dir/out.mzML"), path("dir"), std::string()})
  {
    try
    {
      AtomicOutputFile file(target);
      ADD_FAILURE() << "created " << target;
    }
    catch (const Exception::UnableToCreateFile& e)
    {
      EXPECT_EQ(e.getFilename(), target);
    }
  }
  EXPECT_TRUE(fs::is_directory(path("dir")));
}

// Devices cannot be replaced: they are written directly, and a refused write is reported.
TEST_F(AtomicOutputFileTest, DevicesAreWrittenDirectly)
{
  {
    AtomicOutputFile file("/dev/null");
    file.stream() << "gone";
    file.commit();
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  AtomicOutputFile full("/dev/full");
  // One byte can wait in the buffer, so the device's refusal may first appear when commit flushes.
  full.stream() << "x";
  EXPECT_THROW(full.commit(), Exception::UnableToCreateFile);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(AtomicOutputFileTest, FullDiscLeavesTheOldFileAndNoTemporary)
{
  Testing::ScratchMount mount(dir_ / "small", 256 * 1024);
  if (!mount.ok()) GTEST_SKIP() << mount.why();
  const fs::path target = dir_ / "small" / "out.mzML";
  write(target, std::string(100 * 1024, 'o'));
  // Old and new content cannot fit together: 100 KiB of 256 are taken, and 400 more are written.
  // The object outlives the checks below, so the failed commit itself must have removed the
  // temporary, not the destructor. Declared after the mount, it is also destroyed before it.
  AtomicOutputFile file(target.string());
  file.stream() << std::string(400 * 1024, 'n');
  try
  {
    file.commit();
    ADD_FAILURE() << "a full disc went unnoticed";
  }
  catch (const Exception::UnableToCreateFile& e)
  {
    EXPECT_NE(std::string(e.what()).find("No space left"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read(target), std::string(100 * 1024, 'o'));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_ / "small")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"out.mzML"});
}

TEST_F(AtomicOutputFileTest, SameFileFollowsLinks)
{
  write(path("a"), "a");
  // Same content as "a" but a separate file, so comparing bytes would give the wrong answer.
  write(path("b"), "a");
  fs::create_hard_link(path("a"), path("hard"));
  fs::create_symlink(path("a"), path("soft"));
  EXPECT_TRUE(AtomicOutputFile::sameFile(path("a"), path("a")));
  EXPECT_TRUE(AtomicOutputFile::sameFile(path("a"), path("hard")));
  EXPECT_TRUE(AtomicOutputFile::sameFile(path("soft"), path("hard")));
  EXPECT_FALSE(AtomicOutputFile::sameFile(path("a"), path("b")));
  EXPECT_FALSE(AtomicOutputFile::sameFile(path("a"), path("missing")));
  // A path that does not exist is not even the same file as itself.
  EXPECT_FALSE(AtomicOutputFile::sameFile(path("missing"), path("missing")));
}
