// Runs the example programs and compares their complete standard output.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
  // Starts each example binary through the shell with several argument strings and requires exit
  // status 0 and an exact match of the captured standard output, with program giving the path and
  // run doing the capture.
  std::string program(const std::string& name) { return std::string(VARNEL_BINARY_DIR) + "/examples/" + name; }

  struct Result
  {
    std::string out;
    int status;
  };

  Result run(const std::string& command)
  {
    // The -1 stays when popen fails, so a caller's check for 0 fails.
    Result r{"", -1};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // Called once the pipe is drained: it waits for the child and returns the wait status. A
    // normal exit gives its code, death by signal gives -1.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }
}

TEST(GeometryPrograms, PrintTheirFixedValuesWhateverTheArguments)
{
  for (const char* args : {"", " a b", " --help"})
  {
    Result r = run(program("range_example") + args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "min 0: 1\nmax 0: 1\nmin 1: 3\nmax 1: 5\n");
    r = run(program("position_example") + args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Dimension 0: 8.15\nDimension 1: 47.11\n");
  }
}

TEST(ChemistryPrograms, PrintOneLineEach)
{
  struct Case { const char* name; const char* line; };
  for (const Case& c : {Case{"residue_example", "Lysine Lys K 146.19\n"}, Case{"element_example", "Carbon C 12 12.011\n"},
                        Case{"sequence_example", "DFPIANGER DFPI ANGER 1018.1\n"}})
  {
    for (const char* args : {"", " x y"})
    {
      Result r = run(program(c.name) + args);
      EXPECT_EQ(r.status, 0) << c.name;
      EXPECT_EQ(r.out, c.line) << c.name;
    }
  }
}
