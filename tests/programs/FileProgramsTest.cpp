// The two file programs run end to end on real files written by other software, with their
// outputs checked by independent clients: xmllint against the PSI schema, msconvert reading
// them back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/wait.h>

#include "common/ScratchMount.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{
  const std::string kShared = VARNEL_TEST_DATA_DIR;
  const std::string kOutput = "Tutorial_FileIO_output.mzML";

  std::string slurp(const fs::path& p)
  {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string quote(const std::string& s) { return "'" + std::regex_replace(s, std::regex("'"), "'\\''") + "'"; }

  struct Outcome
  {
    int status = -1;
    std::string out, err;
  };

  // Runs `command` in `dir`, capturing standard output and standard error (in `capture`, by
  // default `dir` itself).
  Outcome shell(const fs::path& dir, const std::string& command, const fs::path& capture = {})
  {
    const fs::path& where = capture.empty() ? dir : capture;
    const fs::path out = where / ".stdout", err = where / ".stderr";
    std::string line = "cd " + quote(dir.string()) + " && " + command + " >" + quote(out.string()) + " 2>" +
                       quote(err.string());
    int rc = std::system(line.c_str());
    Outcome r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  std::string program(const std::string& name) { return std::string(VARNEL_BINARY_DIR) + "/examples/" + name; }

  // A scratch working directory holding DATA/data/Tutorial_FileIO_indexed.mzML.
  struct Sandbox
  {
    fs::path root;
    explicit Sandbox(const std::string& input_file = "")
    {
      static int n = 0;
      root = fs::temp_directory_path() / ("varnel_programs_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
      fs::remove_all(root);
      fs::create_directories(root / "work");
      fs::create_directories(root / "in" / "data");
      if (!input_file.empty()) fs::copy_file(input_file, root / "in" / "data" / "Tutorial_FileIO_indexed.mzML");
    }
    ~Sandbox() { fs::remove_all(root); }
    fs::path work() const { return root / "work"; }
    std::string in() const { return (root / "in").string(); }
    Outcome run(const std::string& name) const { return shell(work(), quote(program(name)) + " " + quote(in())); }
    fs::path output() const { return work() / kOutput; }
  };

  // Counts of spectra and chromatograms as msconvert reads the file (from its text dump). A
  // file holding a term newer than msconvert's vocabulary is refused as its input `source` was
  // (three_test_scans.mzML names the ms_deisotope software): then `expected` is returned.
  std::pair<int, int> msconvertCounts(const fs::path& file, const std::string& source = std::string(),
                                      std::pair<int, int> expected = {})
  {
    const fs::path dir = file.parent_path() / "msconvert";
    Outcome r = shell(file.parent_path(), "msconvert --text -o " + quote(dir.string()) + " " + quote(file.string()));
    const std::string said = r.err + r.out;
    std::smatch reason;
    if (r.status != 0 && !source.empty() &&
        std::regex_search(said, reason, std::regex("Invalid cvParam accession \"\\d+\"")))
    {
      fs::remove_all(dir);
      Outcome input = shell(file.parent_path(), "msconvert --text -o " + quote(dir.string()) + " " + quote(source));
      fs::remove_all(dir);
      EXPECT_NE(input.status, 0);
      EXPECT_NE((input.err + input.out).find(reason.str()), std::string::npos) << input.err;
      return expected;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir)) text += slurp(entry.path());
    fs::remove_all(dir);
    std::smatch m;
    int spectra = 0, chromatograms = 0;
    if (std::regex_search(text, m, std::regex("spectrumList \\((\\d+) spectra\\)"))) spectra = std::stoi(m[1]);
    if (std::regex_search(text, m, std::regex("chromatogramList \\((\\d+) chromatograms\\)")))
      chromatograms = std::stoi(m[1]);
    return {spectra, chromatograms};
  }

  Outcome xmllint(const fs::path& file, bool indexed)
  {
    const std::string schema = kShared + (indexed ? "/schema/mzML1.1.0_idx.xsd" : "/schema/mzML1.1.0.xsd");
    return shell(file.parent_path(), "xmllint --noout --schema " + quote(schema) + " " + quote(file.string()));
  }

  // Checks that every offset of the index points at its element, that indexListOffset points at
  // the index list, and that fileChecksum is the SHA-1 of everything before its own text.
  void expectCorrectIndex(const fs::path& file)
  {
    const std::string doc = slurp(file);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(doc, m, std::regex("<indexListOffset>(\\d+)</indexListOffset>")));
    const std::size_t list = std::stoull(m[1]);
    ASSERT_LT(list, doc.size());
    EXPECT_EQ(doc.compare(list, 10, "<indexList"), 0);
    const std::regex entry("<offset idRef=\"([^\"]*)\">(\\d+)</offset>");
    int entries = 0;
    for (auto it = std::sregex_iterator(doc.begin() + static_cast<long>(list), doc.end(), entry);
         it != std::sregex_iterator(); ++it, ++entries)
    {
      const std::size_t at = std::stoull((*it)[2]);
      ASSERT_LT(at, list);
      const std::string head = doc.substr(at, 400);
      EXPECT_TRUE(head.rfind("<spectrum ", 0) == 0 || head.rfind("<chromatogram ", 0) == 0) << head.substr(0, 40);
      EXPECT_NE(head.find("id=\"" + (*it)[1].str() + "\""), std::string::npos) << (*it)[1];
    }
    EXPECT_GT(entries, 0);
    const std::string open = "<fileChecksum>";
    const std::size_t sum = doc.rfind(open);
    ASSERT_NE(sum, std::string::npos);
    const fs::path prefix = file.parent_path() / "prefix.bin";
    std::ofstream(prefix, std::ios::binary) << doc.substr(0, sum + open.size());
    Outcome sha = shell(file.parent_path(), "sha1sum " + quote(prefix.string()));
    fs::remove(prefix);
    EXPECT_EQ(doc.substr(sum + open.size(), 40), sha.out.substr(0, 40));
  }
}

namespace
{
  // The program's own lines on standard error (the reader's warnings about the input are others).
  std::vector<std::string> ownLines(const std::string& err, const std::string& name)
  {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
      if (line.rfind(name + ": ", 0) == 0) lines.push_back(line);
    return lines;
  }
}

TEST(FilePrograms, WithoutArgumentReturnOneAndTouchNothing)
{
  for (const char* name : {"consumer_io_example", "indexed_io_example"})
  {
    Sandbox box;
    Outcome r = shell(box.work(), quote(program(name)));
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(box.work())) << name;
  }
}

// Missing, truncated, too old or not mzML at all: one line on standard error naming the input,
// exit status 2, and no output file (not even a partial one).
TEST(FilePrograms, UnreadableInputFailsCleanly)
{
  // One name per process: the plain and the sanitizer suite may run at the same time.
  const std::string not_mzml =
    (fs::temp_directory_path() / ("varnel_not_mzml_" + std::to_string(::getpid()) + ".txt")).string();
  std::ofstream(not_mzml) << "plain text, no XML\n";
  // 1min.mzML is mzML 0.99; the cut copy ends inside its spectrum list.
  const std::string small = slurp(kShared + "/mzml/small.mzML");
  const std::string cut = (fs::temp_directory_path() / ("varnel_cut_" + std::to_string(::getpid()) + ".mzML")).string();
  std::ofstream(cut, std::ios::binary) << small.substr(0, small.rfind("<spectrum "));
  for (std::string input : {std::string(), cut, kShared + "/mzml/1min.mzML", not_mzml})
  {
    for (const char* name : {"consumer_io_example", "indexed_io_example"})
    {
      SCOPED_TRACE(std::string(name) + " on " + (input.empty() ? "a missing file" : input));
      Sandbox box(input);
      Outcome r = box.run(name);
      EXPECT_EQ(r.status, 2);
      const std::vector<std::string> lines = ownLines(r.err, name);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_NE(lines[0].find("Tutorial_FileIO_indexed.mzML"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::is_empty(box.work()));
    }
  }
  fs::remove(not_mzml);
  fs::remove(cut);
}

// A UTF-16 document: the consumer program (a load) reads it; the indexed program cannot read it
// at random and says why, in one line.
TEST(FilePrograms, Utf16InputIsReadOrRefusedWithTheReason)
{
  std::string text = slurp(kShared + "/mzml/tiny.pwiz.1.1.mzML");
  text.replace(text.find("ISO-8859-1"), 10, "UTF-16");
  std::string wide = "\xFF\xFE";
  for (char c : text) wide.append({c, '\0'});
  const std::string input =
    (fs::temp_directory_path() / ("varnel_utf16_" + std::to_string(::getpid()) + ".mzML")).string();
  std::ofstream(input, std::ios::binary) << wide;
  {
    Sandbox box(input);
    EXPECT_EQ(box.run("consumer_io_example").status, 0);
  }
  {
    Sandbox box(input);
    Outcome r = box.run("indexed_io_example");
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> lines = ownLines(r.err, "indexed_io_example");
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("encoded in UTF-16"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(box.work()));
  }
  fs::remove(input);
}

// Output that cannot be created (the working directory is gone), a device that takes no bytes
// (the output name links to /dev/full), and a name taken by a directory: one line naming the
// output, exit status 2, and no output file.
TEST(FilePrograms, UnwritableOutputFailsCleanly)
{
  struct Case
  {
    const char* what;
    void (*prepare)(const fs::path& work);
    const char* before; // shell words run in the working directory before the program
  } cases[] = {
    {"cannot be created", [](const fs::path& w) { fs::create_directory(w / "gone"); },
     "cd gone && rmdir \"$PWD\" && "},
    {"disc full", [](const fs::path& w) { fs::create_symlink("/dev/full", w / kOutput); }, ""},
    {"name taken by a directory", [](const fs::path& w) { fs::create_directory(w / kOutput); }, ""},
  };
  // The tutorial run is large enough to fail while spectra are written, the small one only when
  // the document is closed.
  const std::string inputs[] = {kShared + "/mzml/tiny.pwiz.1.1.mzML",
                                std::string(VARNEL_SOURCE_DIR) + "/examples/data/Tutorial_FileIO_indexed.mzML"};
  for (const Case& c : cases)
  {
    for (const std::string& input : inputs)
    {
      for (const char* name : {"consumer_io_example", "indexed_io_example"})
      {
        SCOPED_TRACE(std::string(name) + ": " + c.what + " (" + input + ")");
        if (std::string(c.what) == "disc full" && !fs::exists("/dev/full")) continue;
        Sandbox box(input);
        c.prepare(box.work());
        Outcome r = shell(box.work(), std::string(c.before) + quote(program(name)) + " " + quote(box.in()));
        EXPECT_EQ(r.status, 2);
        const std::vector<std::string> lines = ownLines(r.err, name);
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_NE(lines[0].find("'" + kOutput + "'"), std::string::npos) << r.err;
        // Nothing else speaks of the output (the reader's warnings about the input aside).
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);)
        {
          if (line != lines[0]) { EXPECT_EQ(line.rfind("Warning: While loading '", 0), 0u) << line; }
        }
        EXPECT_FALSE(fs::is_regular_file(box.output()));
      }
    }
  }
}

// Figures of an independent reader: spectrum counts and the sum of all spectrum intensities
// from python3-pymzml (pymzml.run.Reader, summing spectrum.i; small.mzML and
// three_test_scans.mzML), and from `msconvert --text` for tiny.pwiz.1.1.mzML, whose decoded
// arrays it prints (intensities 15..1, 20..2 in tens, none, 15..1: 350). First-spectrum peak
// counts are the defaultArrayLength msconvert reports. The two msconvert rewrites of small.mzML
// hold the same 48 spectra and intensities (pymzml) and the TIC.
struct RealFile
{
  const char* file;
  int spectra, chromatograms;
  const char* tic; // as printed with the stream defaults
  int first_peaks;
};

class FileProgramsOnRealFiles : public ::testing::TestWithParam<RealFile>
{
};

TEST_P(FileProgramsOnRealFiles, ConsumerExample)
{
  const RealFile& f = GetParam();
  Sandbox box(kShared + "/mzml/" + f.file);
  Outcome r = box.run("consumer_io_example");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "There are " + std::to_string(f.spectra) + " spectra in the input file.\nThe total ion current is " +
                     f.tic + "\n");
  ASSERT_TRUE(fs::exists(box.output()));
  EXPECT_FALSE(fs::exists(box.output().string() + ".partial"));
  const std::string doc = slurp(box.output());
  const bool indexed = doc.find("<indexedmzML") != std::string::npos;
  Outcome lint = xmllint(box.output(), indexed);
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_NE(doc.find("<spectrumList count=\"" + std::to_string(f.spectra) + "\""), std::string::npos);
  EXPECT_EQ(msconvertCounts(box.output(), kShared + "/mzml/" + f.file, {f.spectra, f.chromatograms}),
            std::make_pair(f.spectra, f.chromatograms));
}

TEST_P(FileProgramsOnRealFiles, IndexedExample)
{
  const RealFile& f = GetParam();
  Sandbox box(kShared + "/mzml/" + f.file);
  Outcome r = box.run("indexed_io_example");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "There are " + std::to_string(f.spectra) + " spectra in the input file.\nThe first spectrum has " +
                     std::to_string(f.first_peaks) + " peaks.\n");
  ASSERT_TRUE(fs::exists(box.output()));
  Outcome lint = xmllint(box.output(), true);
  EXPECT_EQ(lint.status, 0) << lint.err;
  expectCorrectIndex(box.output());
  EXPECT_EQ(msconvertCounts(box.output(), kShared + "/mzml/" + f.file, {f.spectra, f.chromatograms}),
            std::make_pair(f.spectra, f.chromatograms));
}

INSTANTIATE_TEST_SUITE_P(Data, FileProgramsOnRealFiles,
                         ::testing::Values(RealFile{"tiny.pwiz.1.1.mzML", 4, 2, "350", 15},
                                           RealFile{"small.mzML", 48, 1, "5.99882e+08", 19913},
                                           RealFile{"three_test_scans.mzML", 3, 2, "2.19129e+10", 27826},
                                           RealFile{"small.32bit_noindex.mzML", 48, 1, "5.99882e+08", 19913},
                                           RealFile{"small.numpress_zlib.mzML", 48, 1, "5.99882e+08", 19913}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           n = n.substr(0, n.rfind(".mzML"));
                           for (char& c : n)
                           {
                             if (c == '.') c = '_';
                           }
                           return n;
                         });

// The bundled example run, as `./dev.sh run` uses it: 24 spectra (6 MS1 of 120 peaks, 18 MS2),
// intensity sum 13637670 (both figures from python3-pymzml), one chromatogram.
TEST(FilePrograms, BundledExampleData)
{
  const std::string examples = std::string(VARNEL_SOURCE_DIR) + "/examples";
  Outcome bundled = xmllint(examples + "/data/Tutorial_FileIO_indexed.mzML", true);
  EXPECT_EQ(bundled.status, 0) << bundled.err;
  Sandbox box;
  Outcome r = shell(box.work(), quote(program("consumer_io_example")) + " " + quote(examples));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "There are 24 spectra in the input file.\nThe total ion current is 1.36377e+07\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(msconvertCounts(box.output()), std::make_pair(24, 1));

  r = shell(box.work(), quote(program("indexed_io_example")) + " " + quote(examples));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "There are 24 spectra in the input file.\nThe first spectrum has 120 peaks.\n");
  EXPECT_EQ(r.err, "");
  Outcome lint = xmllint(box.output(), true);
  EXPECT_EQ(lint.status, 0) << lint.err;
  expectCorrectIndex(box.output());
}

// A plain file (the PSI example without its index) and one whose index points into the wrong
// places: indexed_io_example serves them through the rebuilt index, with a warning, and the
// figures are those of the intact file.
TEST(FilePrograms, IndexedExampleOnPlainOrWronglyIndexedInput)
{
  const std::string tiny = slurp(kShared + "/mzml/tiny.pwiz.1.1.mzML");
  std::string wrong = tiny;
  for (auto [from, to] : {std::pair<std::string, std::string>{">6883<", ">1883<"}, {">10424<", ">10430<"}})
    wrong.replace(wrong.find(from), from.size(), to);
  const std::string inputs[] = {tiny.substr(0, tiny.find("  <indexList")) + "</indexedmzML>\n", wrong};
  for (const std::string& content : inputs)
  {
    Sandbox box;
    std::ofstream(fs::path(box.in()) / "data" / "Tutorial_FileIO_indexed.mzML", std::ios::binary) << content;
    Outcome r = box.run("indexed_io_example");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "There are 4 spectra in the input file.\nThe first spectrum has 15 peaks.\n");
    EXPECT_NE(r.err.find("offset index"), std::string::npos) << r.err;
    Outcome lint = xmllint(box.output(), true);
    EXPECT_EQ(lint.status, 0) << lint.err;
    expectCorrectIndex(box.output());
  }
}

namespace
{
  // What a killed writer may leave beside its output: a temporary file named after it.
  const std::regex kTemporary(R"(\.Tutorial_FileIO_output\.mzML\.[A-Za-z0-9]{6}\.tmp)");

  std::vector<std::string> entries(const fs::path& dir)
  {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> linkedLibraries(const std::string& file)
  {
    Sandbox box;
    Outcome r = shell(box.work(), "ldd " + quote(file));
    std::vector<std::string> libs;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
    {
      std::istringstream words(line);
      std::string lib, arrow, where;
      words >> lib >> arrow >> where;
      libs.push_back(arrow == "=>" ? lib + " " + where : lib);
    }
    return libs;
  }

  // A large plain run from the benchmark generator (once per process), for writers that must
  // still be busy when they are killed.
  const std::string& largeRun()
  {
    struct Run
    {
      std::string path =
        (fs::temp_directory_path() / ("varnel_large_run_" + std::to_string(::getpid()) + ".mzML")).string();
      Run()
      {
        const std::string cmd = "/usr/bin/python3 " + quote(std::string(VARNEL_SOURCE_DIR) + "/bench/gen_mzml.py") +
                                " " + quote(path) + " --cycles 150 >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
      }
      ~Run() { fs::remove(path); }
    };
    static const Run run;
    return run.path;
  }
}

// The file programs read and write mzML without the widget toolkit: no Qt among the libraries
// they load, and no ICU but what the system's Xerces-C itself needs (Debian builds it with ICU's
// transcoder).
TEST(FilePrograms, LinkNoQtAndNoICUOfTheirOwn)
{
  for (const char* name : {"consumer_io_example", "indexed_io_example"})
  {
    SCOPED_TRACE(name);
    const std::vector<std::string> libs = linkedLibraries(program(name));
    ASSERT_FALSE(libs.empty());
    std::string xerces;
    for (const std::string& lib : libs)
    {
      EXPECT_EQ(lib.find("libQt"), std::string::npos) << lib;
      if (lib.rfind("libxerces-c", 0) == 0) xerces = lib.substr(lib.find(' ') + 1);
    }
    std::vector<std::string> allowed;
    if (!xerces.empty())
      for (const std::string& lib : linkedLibraries(xerces))
        if (lib.rfind("libicu", 0) == 0) allowed.push_back(lib);
    for (const std::string& lib : libs)
    {
      if (lib.rfind("libicu", 0) != 0) continue;
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), lib), allowed.end()) << lib << " is not Xerces-C's";
    }
  }
}

// A symbolic link planted under the output's name, or under the fixed temporary name earlier
// versions wrote through, is never followed: its target stays as it was, also when the input
// cannot be read. A finished output replaces the link.
TEST(FilePrograms, PlantedSymlinksAreNotWrittenThrough)
{
  for (const char* name : {"consumer_io_example", "indexed_io_example"})
  {
    for (bool readable : {true, false})
    {
      SCOPED_TRACE(std::string(name) + (readable ? " with input" : " without input"));
      Sandbox box(readable ? kShared + "/mzml/tiny.pwiz.1.1.mzML" : "");
      const fs::path victim = box.root / "victim.txt";
      std::ofstream(victim) << "precious";
      fs::create_symlink(victim, box.output());
      fs::create_symlink(victim, box.work() / (kOutput + ".partial"));
      Outcome r = box.run(name);
      EXPECT_EQ(slurp(victim), "precious");
      if (readable)
      {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(fs::is_symlink(box.output()));
        Outcome lint = xmllint(box.output(), true);
        EXPECT_EQ(lint.status, 0) << lint.err;
      }
      else
      {
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(fs::is_symlink(box.output()));
      }
    }
  }
}

// An output that is the input (a hard or a symbolic link to it) is refused before anything is
// written: one line naming the output, exit status 2, the input as it was.
TEST(FilePrograms, OutputThatIsTheInputIsRefused)
{
  for (const char* name : {"consumer_io_example", "indexed_io_example"})
  {
    for (bool hard : {true, false})
    {
      SCOPED_TRACE(std::string(name) + (hard ? " hard link" : " symbolic link"));
      Sandbox box(kShared + "/mzml/tiny.pwiz.1.1.mzML");
      const fs::path input = fs::path(box.in()) / "data" / "Tutorial_FileIO_indexed.mzML";
      hard ? fs::create_hard_link(input, box.output()) : fs::create_symlink(input, box.output());
      Outcome r = box.run(name);
      EXPECT_EQ(r.status, 2);
      const std::vector<std::string> lines = ownLines(r.err, name);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_NE(lines[0].find("'" + kOutput + "'"), std::string::npos) << r.err;
      EXPECT_NE(lines[0].find("input"), std::string::npos) << r.err;
      EXPECT_EQ(slurp(input), slurp(kShared + "/mzml/tiny.pwiz.1.1.mzML"));
      EXPECT_EQ(entries(box.work()), std::vector<std::string>{kOutput});
    }
  }
}

// The disc fills up while the output is written: exit status 2 naming the output, the previous
// output intact and no temporary file left.
TEST(FilePrograms, FullDiscKeepsThePreviousOutput)
{
  for (const char* name : {"consumer_io_example", "indexed_io_example"})
  {
    SCOPED_TRACE(name);
    Sandbox box(kShared + "/mzml/small.mzML");
    const fs::path disc = box.work() / "disc";
    Varnel::Testing::ScratchMount mount(disc, 512 * 1024);
    if (!mount.ok()) GTEST_SKIP() << mount.why();
    const std::string previous(64 * 1024, 'p');
    std::ofstream(disc / kOutput, std::ios::binary) << previous;
    Outcome r = shell(disc, quote(program(name)) + " " + quote(box.in()), box.work());
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> lines = ownLines(r.err, name);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("'" + kOutput + "'"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(disc / kOutput), previous);
    EXPECT_EQ(entries(disc), std::vector<std::string>{kOutput});
  }
}

// A writer killed while it writes: the previous output stays as it was; what it may leave behind
// is its temporary file, recognisable by name.
TEST(FilePrograms, KilledWriterKeepsThePreviousOutput)
{
  for (const char* name : {"consumer_io_example", "indexed_io_example"})
  {
    SCOPED_TRACE(name);
    Sandbox box(largeRun());
    std::ofstream(box.output(), std::ios::binary) << "previous";
    const std::string prog = program(name), in = box.in(), work = box.work().string();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
      if (::chdir(work.c_str()) != 0) ::_exit(127);
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execl(prog.c_str(), prog.c_str(), in.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Killed once its temporary file holds something, long before the run is written.
    bool killed = false;
    for (int i = 0; i < 20000 && !killed; ++i)
    {
      for (const auto& e : fs::directory_iterator(box.work()))
      {
        std::error_code ec;
        if (std::regex_match(e.path().filename().string(), kTemporary) && fs::file_size(e.path(), ec) > 0)
        {
          ::kill(pid, SIGKILL);
          killed = true;
          break;
        }
      }
      int status = 0;
      if (!killed && ::waitpid(pid, &status, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    int status = 0;
    if (killed) ::waitpid(pid, &status, 0);
    ASSERT_TRUE(killed) << "the program finished (or never wrote) before it could be killed";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(slurp(box.output()), "previous");
    for (const std::string& left : entries(box.work()))
      EXPECT_TRUE(left == kOutput || std::regex_match(left, kTemporary)) << left;
  }
}

// The same real files gzip-compressed under the same name: the programs tell them by their first
// bytes and print the same lines.
TEST_P(FileProgramsOnRealFiles, ProgramsReadGzipInput)
{
  const RealFile& f = GetParam();
  Sandbox box;
  const fs::path input = fs::path(box.in()) / "data" / "Tutorial_FileIO_indexed.mzML";
  ASSERT_EQ(shell(box.work(), "(gzip -c " + quote(kShared + "/mzml/" + f.file) + " > " + quote(input.string()) + ")").status, 0);
  ASSERT_EQ(slurp(input).compare(0, 2, "\x1f\x8b"), 0);
  Outcome consumer = box.run("consumer_io_example");
  ASSERT_EQ(consumer.status, 0) << consumer.err;
  EXPECT_EQ(consumer.out, "There are " + std::to_string(f.spectra) +
                            " spectra in the input file.\nThe total ion current is " + f.tic + "\n");
  EXPECT_EQ(msconvertCounts(box.output(), kShared + "/mzml/" + f.file, {f.spectra, f.chromatograms}),
            std::make_pair(f.spectra, f.chromatograms));
  Outcome indexed = box.run("indexed_io_example");
  ASSERT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_EQ(indexed.out, "There are " + std::to_string(f.spectra) +
                           " spectra in the input file.\nThe first spectrum has " + std::to_string(f.first_peaks) +
                           " peaks.\n");
  expectCorrectIndex(box.output());
}
