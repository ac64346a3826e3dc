#pragma once

// The metadata of a written file against its input, as tests/format_write/mzml_compare.py reads
// both independently of the library: nothing lost, moved, relabelled, renamed or invented.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace Varnel::Testing
{
  /// What a comparison allows besides the facts of the input.
  struct FactRules
  {
    /// Only the facts matching one of these are compared (all when empty).
    std::vector<std::string> only;
    /// Facts the output may add.
    std::vector<std::string> expected;
    /// Facts compared on neither side: what a filter changes on purpose.
    std::vector<std::string> ignored;
    /// The input's spectra the output lacks are not compared (a filter left them out).
    bool kept = false;
  };

  /// Differences the library still writes and that are being mended: printed by the comparison
  /// as tolerated, not failed. Remove an entry once its difference is gone.
  inline const std::vector<std::string>& openDifferences()
  {
    static const std::vector<std::string> open = {
    };
    return open;
  }
  /// A term is written under the shipped vocabulary's name for its accession (the document
  /// declares that release), so a name an older release gave it comes back renamed.
  inline constexpr bool toleratesRenamedTerms = true;

  inline std::string quoted(const std::string& text) { return "'" + text + "'"; }

  /// Runs the comparison; a failure shows what was lost and added.
  inline void expectSameFacts(const std::string& input, const std::string& output, const FactRules& rules)
  {
    std::string command = "python3 " + quoted(std::string(VARNEL_SOURCE_DIR) + "/tests/format_write/mzml_compare.py") +
                          " " + quoted(input) + " " + quoted(output);
    if (toleratesRenamedTerms) command += " --tolerate-renamed";
    for (const std::string& pattern : rules.only) command += " --only " + quoted(pattern);
    for (const std::string& pattern : rules.expected) command += " --expect " + quoted(pattern);
    for (const std::string& pattern : rules.ignored) command += " --ignore " + quoted(pattern);
    for (const std::string& pattern : openDifferences()) command += " --tolerate " + quoted(pattern);
    if (rules.kept) command += " --kept";
    command += " 2>&1";
    std::string diff;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) diff.append(chunk, n);
    EXPECT_EQ(pclose(pipe), 0) << output << " against " << input << ":\n" << diff;
  }

  /// Added by the writer: the vocabularies it declares besides those the document used, and
  /// the file content declares the kinds of the spectra written (tiny.pwiz.1.1.mzML declares
  /// MSn spectra only, and holds MS1 spectra too).
  inline const std::vector<std::string>& writerAdditions()
  {
    static const std::vector<std::string> additions = {"^cv (BTO|GO|PATO) version = unknown$",
                                                       "^fileContent cv MS:1000579 "};
    return additions;
  }
}
