#pragma once

// Shared helpers of the writer tests: a handler with its writing operations opened up,
// whole-document writing into memory, and line-by-line comparison with golden fixtures.

#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/core/cv/MzMLValidator.h>
#include <varnel/core/concept/ProgressLogger.h>

#include "common/MetadataFacts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace WriterTest
{
  /// What a command run through the shell printed (standard output and error) and its status.
  struct Result
  {
    int status = -1;
    std::string output;
  };

  inline Result run(const std::string& command)
  {
    Result result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
    result.status = pclose(pipe);
    return result;
  }

  inline std::string readFile(const std::filesystem::path& path)
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  /// A scratch directory of its own for each test, removed afterwards.
  struct ScratchDir
  {
    std::filesystem::path path;
    explicit ScratchDir(const std::string& name)
    {
      path = std::filesystem::temp_directory_path() / ("varnel_write_" + std::to_string(getpid()) + "_" + name);
      std::filesystem::remove_all(path);
      std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
  };

  /// xmllint accepts the file against the PSI schema (the indexed one for indexed files).
  inline void expectSchemaValid(const std::filesystem::path& file, bool indexed)
  {
    const std::string schema =
      std::string(VARNEL_TEST_DATA_DIR) + (indexed ? "/schema/mzML1.1.0_idx.xsd" : "/schema/mzML1.1.0.xsd");
    const Result r = run("xmllint --noout --schema '" + schema + "' '" + file.string() + "'");
    const std::string& shown = r.output;
    EXPECT_EQ(r.status, 0) << (shown.size() > 1500 ? shown.substr(shown.size() - 1500) : shown);
  }
  using Experiment = Varnel::MSExperiment<Varnel::Peak1D, Varnel::ChromatogramPeak>;
  using Spectrum = Experiment::SpectrumType;
  using Chromatogram = Experiment::ChromatogramType;

  /// The run of the file at `path`, loaded with the default options.
  inline Experiment load(const std::string& path)
  {
    Experiment exp;
    Varnel::MzMLFile().load(path, exp);
    return exp;
  }

  /// The element of `doc` that starts with `open` (up to the first `close` after it); empty if none.
  inline std::string element(const std::string& doc, const std::string& open, const std::string& close)
  {
    const std::size_t begin = doc.find(open);
    if (begin == std::string::npos) return std::string();
    const std::size_t end = doc.find(close, begin);
    return doc.substr(begin, end == std::string::npos ? std::string::npos : end + close.size() - begin);
  }

  /// The handler with the writing operations reachable from tests.
  class Writer : public Varnel::Internal::MzMLHandler<Experiment>
  {
  public:
    explicit Writer(const Experiment& exp, const Varnel::PeakFileOptions& options = Varnel::PeakFileOptions())
      : MzMLHandler(exp, "test.mzML", "1.1.0", logger_)
    {
      setOptions(options);
    }

    using MzMLHandler::chromatogram_offsets_;
    using MzMLHandler::getChildWithName_;
    using MzMLHandler::spectrum_offsets_;
    using MzMLHandler::writeBinaryDataArray;
    using MzMLHandler::writeCV_;
    using MzMLHandler::writeChromatogram_;
    using MzMLHandler::writeDataProcessing_;
    using MzMLHandler::writeHeader_;
    using MzMLHandler::writeSoftware_;
    using MzMLHandler::writeSourceFile_;
    using MzMLHandler::writeSpectrum_;
    using MzMLHandler::writeUserParam_;

    Varnel::Internal::MzMLValidator validator() const { return Varnel::Internal::MzMLValidator(cv_mappings_, vocabulary_); }

  private:
    static inline Varnel::ProgressLogger logger_;
  };

  /// The whole document as MzMLFile::store writes it (15 significant digits).
  inline std::string writeDocument(const Experiment& exp, const Varnel::PeakFileOptions& options = Varnel::PeakFileOptions())
  {
    Writer writer(exp, options);
    std::ostringstream os;
    os.precision(15);
    writer.writeTo(os);
    return os.str();
  }

  inline std::vector<std::string> splitLines(const std::string& text)
  {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
    {
      lines.push_back(line);
    }
    return lines;
  }

  inline std::string trimmed(const std::string& line)
  {
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first);
  }

  /// The lines from the first one that starts (after indentation) with `first` up to and
  /// including the next one that starts with `last`; empty when there is no such stretch.
  inline std::vector<std::string> section(const std::string& doc, const std::string& first, const std::string& last)
  {
    const auto lines = splitLines(doc);
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
      if (trimmed(lines[i]).rfind(first, 0) != 0)
      {
        continue;
      }
      for (std::size_t j = i; j < lines.size(); ++j)
      {
        if (trimmed(lines[j]).rfind(last, 0) == 0)
        {
          return std::vector<std::string>(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(j) + 1);
        }
      }
    }
    return {};
  }

  /// A line with its indentation spelled out, so that a wrong tab count is easy to see.
  inline std::string showIndent(const std::string& line)
  {
    std::size_t tabs = 0;
    while (tabs < line.size() && line[tabs] == '\t')
    {
      ++tabs;
    }
    std::size_t spaces = 0;
    while (tabs + spaces < line.size() && line[tabs + spaces] == ' ')
    {
      ++spaces;
    }
    std::ostringstream out;
    out << "[" << tabs << " tabs";
    if (spaces)
    {
      out << " " << spaces << " spaces";
    }
    out << "] " << line.substr(tabs + spaces);
    return out.str();
  }

  /// Checks that an independent reading of the metadata (tests/format_write/cv_facts.py: scan
  /// times in seconds, isolation windows, selected ions, array kinds and units) gives the same
  /// for a stored copy as for its input: nothing lost, moved to another unit, or added.
  inline void expectSameCVFacts(const std::string& input, const std::string& output)
  {
    const std::string command = "python3 '" + std::string(VARNEL_SOURCE_DIR) + "/tests/format_write/cv_facts.py' '" +
                                input + "' '" + output + "' 2>&1";
    std::string diff;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[4096];
    std::size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
    {
      diff.append(chunk, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << diff;
  }

  /// The metadata of `output` against that of `input` as tests/format_write/mzml_compare.py
  /// sees them: nothing of the facts matching one of `only` (all facts when empty) lost, and
  /// nothing added but what matches one of `expected`.
  inline void expectSameFacts(const std::string& input, const std::string& output,
                              const std::vector<std::string>& only, const std::vector<std::string>& expected = {})
  {
    Varnel::Testing::FactRules rules;
    rules.only = only;
    rules.expected = expected;
    Varnel::Testing::expectSameFacts(input, output, rules);
  }

  using Varnel::Testing::writerAdditions;

  /// Compares `actual` with the fixture tests/fixtures/write/<name>, line by line. On a
  /// difference the actual text is left in the build tree for inspection.
  inline void expectMatchesFixture(const std::vector<std::string>& actual, const std::string& name)
  {
    const std::string path = std::string(VARNEL_TEST_FIXTURES_DIR) + "/write/" + name;
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::vector<std::string> expected = splitLines(buffer.str());

    bool same = expected.size() == actual.size();
    for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i)
    {
      if (expected[i] != actual[i])
      {
        ADD_FAILURE() << name << ", line " << i + 1 << ":\n  expected " << showIndent(expected[i]) << "\n  actual   "
                      << showIndent(actual[i]);
        same = false;
        break;
      }
    }
    if (expected.size() != actual.size())
    {
      ADD_FAILURE() << name << ": " << expected.size() << " lines expected, " << actual.size() << " written";
    }
    if (!same)
    {
      const std::filesystem::path out_dir = std::filesystem::path(VARNEL_BINARY_DIR) / "golden-actual";
      std::filesystem::create_directories(out_dir);
      std::ofstream out(out_dir / name, std::ios::binary);
      for (const auto& line : actual)
      {
        out << line << '\n';
      }
    }
  }
}
