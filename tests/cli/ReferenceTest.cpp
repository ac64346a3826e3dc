// The manual page and the bash completion as installed: made from the command's own options,
// so they offer what it takes.
#include "CliTestSupport.h"

using namespace Varnel::CliTest;

namespace
{
  // One install of the build tree for the tests of this file.
  const fs::path& installed()
  {
    // The static local runs the install on the first call; later calls get the same prefix back.
    // The process id in the name keeps test programs running side by side out of each other's
    // tree.
    static const fs::path prefix = [] {
      const fs::path p = fs::temp_directory_path() / ("varnel_cli_install_" + std::to_string(::getpid()));
      fs::remove_all(p);
      const std::string line = "cmake --install " + quote(VARNEL_BINARY_DIR) + " --prefix " + quote(p.string()) + " >/dev/null";
      // ADD_FAILURE records the failure but lets the lambda return, so each test still asserts
      // that its installed file exists before using it.
      if (std::system(line.c_str()) != 0) ADD_FAILURE() << "install failed: " << line;
      return p;
    }();
    return prefix;
  }

  // GoogleTest tears an environment down after the last test, so the shared install outlives each
  // single test. The path is built again here because calling installed() would run an install
  // just to delete it when no test had asked for one.
  struct RemoveInstall : ::testing::Environment
  {
    void TearDown() override
    {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("varnel_cli_install_" + std::to_string(::getpid())), ignored);
    }
  };
  // GoogleTest takes ownership of the pointer. The variable exists only so that its initialisation
  // registers the environment before the tests start.
  [[maybe_unused]] auto* const remove_install = ::testing::AddGlobalTestEnvironment(new RemoveInstall);
}

TEST(Reference, TheInstalledManPageRenders)
{
  Sandbox box;
  const fs::path page = installed() / "share/man/man1/varnel.1";
  ASSERT_TRUE(fs::exists(page));
  // groff warns of markup it cannot place: none may be there.
  Outcome r = box.run({"-man", "-Tascii", "-P-cbou", "-ww", page.string()}, "groff");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.empty()) << r.err;
  for (const char* text : {"VARNEL CONVERT", "VARNEL PLOT", "--threads", "--index", "EXIT STATUS", "an input could not be read",
                           "varnel convert --zlib --ms-level 2", "VARNEL_THREADS"})
    EXPECT_TRUE(contains(r.out, text)) << text;
  // The hidden subcommand that makes it is not in it.
  EXPECT_FALSE(contains(r.out, "varnel reference")) << r.out;
  // Rendering through man is checked only where man is installed. The fixed pager and width keep
  // the caller's own settings out of the result.
  if (std::system("command -v man >/dev/null 2>&1") == 0)
  {
    r = box.run({"MANPAGER=cat", "MANWIDTH=80", "man", "-l", page.string()}, "env");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "VARNEL INFO")) << r.out;
  }
}

TEST(Reference, TheInstalledBashCompletionOffersSubcommandsAndOptions)
{
  Sandbox box;
  const fs::path script = installed() / "share/bash-completion/completions/varnel";
  ASSERT_TRUE(fs::exists(script));
  // File name completion needs something to find: this empty file is what the two cases ending in
  // "r" must offer.
  spit(box.path("run.mzML"), "");
  const auto complete = [&](const std::string& words) {
    // Sets what bash itself would set before calling a completion function. COMP_CWORD is the
    // index of the last word: "varnel con" has two words, so it is 1, and the '' in the first case
    // counts as an empty word being completed. The replies are joined by spaces, so their order is
    // compared too.
    const std::string line = "source " + quote(script.string()) + " && COMP_WORDS=(" + words +
                             ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _varnel && echo \"${COMPREPLY[*]}\"";
    return box.run({"--norc", "-c", line}, "/bin/bash");
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"varnel ''", "info convert validate spectrum table xic chromatogram index plot --help --version"},
    {"varnel con", "convert"},
    {"varnel convert --th", "--threads"},
    {"varnel info --j", "--json"},
    {"varnel plot --rt", "--rt --rt-unit"},
    {"varnel convert r", "run.mzML"},
    {"varnel plot run.mzML -o r", "run.mzML"},
  };
  for (const auto& [words, expected] : cases)
  {
    SCOPED_TRACE(words);
    const Outcome r = complete(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected + "\n") << r.err;
  }
  // The installed command itself runs.
  const Outcome r = box.run({"info", mzml("tiny.pwiz.1.1.mzML")}, (installed() / "bin/varnel").string());
  EXPECT_EQ(r.status, 0) << r.err;
}
