// What the command prints about a file is safe on a terminal and in measure: control characters
// of the document are shown escaped, and a fault repeated through the file is shown a few times,
// then counted.
#include "CliTestSupport.h"

#include <nlohmann/json.hpp>

using namespace Varnel::CliTest;

namespace
{
  const char* const kTitleAndClear = "&#x1b;]0;pwned&#x7;&#x1b;[2J";

  /// base_plain.mzML as XML 1.1 (which may carry ESC as a reference), its first spectrum given
  /// `unknown` made-up terms whose names try to set the terminal title and clear the screen,
  /// and its software and a note of the spectrum texts that do the same.
  std::string hostile(int unknown)
  {
    std::string text = slurp(fixture("base_plain.mzML"));
    text.replace(text.find("version=\"1.0\""), 13, "version=\"1.1\"");
    std::string terms;
    for (int i = 0; i < unknown; ++i)
      terms += "<cvParam cvRef=\"MS\" accession=\"MS:99" + std::to_string(10000 + i) + "\" name=\"bogus" + kTitleAndClear + "\"/>\n";
    text.insert(text.find("<cvParam cvRef=\"MS\" accession=\"MS:1000128\""), terms);
    const std::string xcalibur = "name=\"Xcalibur\"";
    text.replace(text.find(xcalibur), xcalibur.size(), "name=\"Xcalibur\" value=\"x" + std::string(kTitleAndClear) + "\"");
    text.insert(text.find("<scanList"), "<userParam name=\"note\" type=\"xsd:string\" value=\"x" + std::string(kTitleAndClear) + "\"/>\n");
    const std::string sw = "<software id=\"so_in_0\"";
    text.replace(text.find(sw), sw.size(), "<software id=\"so" + std::string(kTitleAndClear) + "\"");
    return text;
  }

  std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }
}

TEST(Messages, ControlCharactersOfTheFileAreShownEscaped)
{
  Sandbox box;
  spit(box.path("in.mzML"), hostile(3));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"validate", "in.mzML"}, {"info", "in.mzML"},
                                                {"convert", "in.mzML", "out.mzML"}, {"spectrum", "--index", "0", "in.mzML"}})
  {
    SCOPED_TRACE(args[0]);
    const Outcome r = box.run(args);
    EXPECT_NE(r.status, 3) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_TRUE(contains(r.out + r.err, "\\x1b]0;pwned\\x07\\x1b[2J")) << r.out << r.err;
  }
}

TEST(Messages, ARepeatedFaultIsCountedAfterTheFirstFew)
{
  Sandbox box;
  spit(box.path("in.mzML"), hostile(1000));

  // Each unknown term is two problems: unknown, and not allowed where it stands.
  Outcome r = box.run({"validate", "in.mzML"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_LT(lines(r.out), 40u) << r.out;
  EXPECT_TRUE(contains(r.out, "in.mzML: and 990 more like this: in.mzML:")) << r.out;
  EXPECT_TRUE(contains(r.out, "cv 1000")) << r.out; // the summary counts every problem

  // The JSON report is for programs: every problem is in it.
  r = box.run({"validate", "--json", "in.mzML"});
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_GE(report[0]["problems"].size(), 2000u);

  r = box.run({"convert", "in.mzML", "out.mzML"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(lines(r.err), 20u) << r.err;
  EXPECT_TRUE(contains(r.err, "warning: and 990 more like this: ")) << r.err;
}

// A file the reader refuses is named once in the command's line, whether the fault is found by
// the parser (a cut document) or while a spectrum's arrays are decoded; a note that lets reading
// go on is a warning line, not an error line that calls itself a warning.
TEST(Messages, AFileIsNamedOnceAndANoteIsAWarning)
{
  const std::string text = slurp(fixture("base_plain.mzML"));
  std::string damaged = text;
  const std::size_t array = damaged.find("<binary>") + 8;
  damaged.replace(array, 4, "!!!!");
  const std::pair<const char*, std::string> refused[] = {{"cut", text.substr(0, text.size() / 2)},
                                                         {"damaged array", damaged}};
  for (const auto& [what, content] : refused)
  {
    for (const char* command : {"convert", "table"})
    {
      SCOPED_TRACE(std::string(what) + ", " + command);
      Sandbox box;
      spit(box.path("in.mzML"), content);
      std::vector<std::string> args{command, "in.mzML"};
      if (std::string(command) == "convert") args.push_back("out.mzML");
      const Outcome r = box.run(args);
      EXPECT_NE(r.status, 0);
      std::string failure;
      for (const std::string& line : r.errLines())
        if (line.rfind("varnel: cannot read 'in.mzML'", 0) == 0) failure = line;
      ASSERT_FALSE(failure.empty()) << r.err;
      std::size_t named = 0;
      for (std::size_t at = failure.find("in.mzML"); at != std::string::npos; at = failure.find("in.mzML", at + 1)) ++named;
      EXPECT_EQ(named, 1u) << failure;
      EXPECT_EQ(failure.find("Error:"), std::string::npos) << failure;
    }
  }

  Sandbox box;
  std::string no_ref = text;
  const std::string ref = " softwareRef=\"so_dp_sp_0_pm_0\"";
  no_ref.erase(no_ref.find(ref), ref.size());
  spit(box.path("in.mzML"), no_ref);
  const Outcome r = box.run({"convert", "in.mzML", "out.mzML"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t notes = 0;
  for (const std::string& line : r.errLines())
  {
    if (line.find("softwareRef") == std::string::npos) continue;
    ++notes;
    EXPECT_EQ(line.rfind("varnel: warning: While loading 'in.mzML': ", 0), 0u) << line;
    EXPECT_EQ(line.find("Warning:"), std::string::npos) << line;
  }
  EXPECT_EQ(notes, 1u) << r.err;
}
