// The README's examples of the command, run as they stand. In its command section, an indented
// block whose first line starts with "$ " is run line by line with bash, from a directory where
// tests/ is the source tree's; the lines under a command are output it must print, in order
// ("..." stands for any lines between, and a line ending in " ..." for any line that begins as
// it does). A command exits 0 unless its line ends in "# exit status N". A block after a line
// "<!-- not run: WHY -->" is only shown.
#include "CliTestSupport.h"

#include <regex>

using namespace Varnel::CliTest;

namespace
{
  struct Example
  {
    std::string command;
    int status = 0;
    std::vector<std::string> output;
  };

  std::vector<std::string> lines(const std::string& text)
  {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }

  // The examples of the section under `heading` (to the next heading of its level).
  std::vector<Example> examples(const std::string& readme, const std::string& heading)
  {
    std::vector<Example> found;
    const std::vector<std::string> all = lines(readme);
    bool inside = false, skip_next_block = false, in_block = false, running = false;
    for (const std::string& line : all)
    {
      if (line.rfind("## ", 0) == 0) inside = line == heading;
      if (!inside) continue;
      const bool code = line.rfind("    ", 0) == 0;
      if (!code)
      {
        if (line.rfind("<!-- not run", 0) == 0) skip_next_block = true;
        else if (!line.empty() && in_block) skip_next_block = false;
        in_block = in_block && line.empty();
        continue;
      }
      const std::string text = line.substr(4);
      if (!in_block)
      {
        in_block = true;
        running = text.rfind("$ ", 0) == 0 && !skip_next_block;
        skip_next_block = false;
      }
      if (!running) continue;
      if (text.rfind("$ ", 0) == 0)
      {
        Example e;
        e.command = text.substr(2);
        std::smatch m;
        if (std::regex_search(e.command, m, std::regex("\\s+# exit status (\\d+)$")))
        {
          e.status = std::stoi(m[1]);
          e.command = e.command.substr(0, std::size_t(m.position(0)));
        }
        found.push_back(e);
      }
      else found.back().output.push_back(text);
    }
    return found;
  }

  // Whether `expected` (with "..." for any lines) is what `actual` shows, in order.
  std::string mismatch(const std::vector<std::string>& expected, const std::vector<std::string>& actual)
  {
    std::size_t at = 0;
    bool gap = false;
    for (const std::string& want : expected)
    {
      if (want.find_first_not_of(' ') != std::string::npos && want.substr(want.find_first_not_of(' ')) == "...")
      {
        gap = true;
        continue;
      }
      // A line ending in " ..." stands for every line that begins as it does.
      const bool prefix = want.size() > 4 && want.compare(want.size() - 4, 4, " ...") == 0;
      const auto matches = [&](const std::string& line) {
        return prefix ? line.compare(0, want.size() - 3, want, 0, want.size() - 3) == 0 : line == want;
      };
      while (gap && at < actual.size() && !matches(actual[at])) ++at;
      if (at >= actual.size() || !matches(actual[at])) return "expected the line '" + want + "'";
      ++at;
      gap = false;
    }
    return {};
  }
}

TEST(Readme, TheCommandSectionRunsAsWritten)
{
  const std::vector<Example> all = examples(slurp(std::string(VARNEL_SOURCE_DIR) + "/README.md"), "## The varnel command");
  ASSERT_GE(all.size(), 8u) << "the README's examples of the command were not found";
  Sandbox box;
  fs::create_directory_symlink(fs::path(VARNEL_SOURCE_DIR) / "tests", box.dir / "tests");
  const std::string path = std::string(VARNEL_BINARY_DIR) + "/tools/varnel:" + std::getenv("PATH");
  for (const Example& e : all)
  {
    SCOPED_TRACE(e.command);
#ifndef VARNEL_HAVE_PLOT
    if (contains(e.command, "varnel plot")) continue;
#endif
    const Outcome r = box.run({"PATH=" + path, "bash", "-o", "pipefail", "-c", e.command}, "/usr/bin/env");
    EXPECT_EQ(r.status, e.status) << r.err;
    // Messages are shown as they come, after the data.
    std::vector<std::string> shown = lines(r.out);
    for (const std::string& line : lines(r.err)) shown.push_back(line);
    const std::string why = mismatch(e.output, shown);
    EXPECT_TRUE(why.empty()) << why << " in\n" << r.out << r.err;
  }
}
