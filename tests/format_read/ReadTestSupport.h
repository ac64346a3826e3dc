/*
 * Small mzML documents are put together from strings, innermost piece first: cv terms go into
 * arrays, arrays into spectrum or chromatogram bodies, and document wraps those in a header and a
 * run. loadText writes such text to a TempFile and reads it back through MzMLFile, so even built
 * documents pass through a real file on disk. LogRecorder and RecordingConsumer keep what was
 * logged and handed over, for checks after reading has ended. The builder does not compare stated
 * lengths with the arrays, so a test can also describe a document that contradicts itself.
 */
#pragma once

// Shared helpers of the mzML reading tests: data paths, a log recorder, a recording consumer and
// a builder for small mzML documents.

#include <varnel/containers/IMSDataConsumer.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/core/concept/LogStream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ReadTest
{
  using Experiment = Varnel::MSExperiment<Varnel::Peak1D, Varnel::ChromatogramPeak>;

  inline std::string sharedFile(const std::string& name)
  {
    return std::string(VARNEL_TEST_DATA_DIR) + "/mzml/" + name;
  }

  /// Whole content of a file of tests/data/mzml.
  inline std::string slurpShared(const std::string& name)
  {
    std::ifstream in(sharedFile(name), std::ios::binary);
    // Stream buffer iterators copy the raw bytes, whitespace included, so positions found in the
    // result are byte offsets in the file. A file that cannot be opened gives an empty string, not
    // an error.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  inline std::string fixture(const std::string& name)
  {
    return std::string(VARNEL_TEST_FIXTURES_DIR) + "/read/" + name;
  }

  /// Collects every log line (warnings and errors) while alive.
  class LogRecorder
  {
  public:
    LogRecorder()
    {
      // The sink captures `this`, so the recorder must stay where it is until its destructor runs.
      // The level is dropped: a test can tell warnings from errors only by their text.
      previous_ = Varnel::Log::setSink([this](Varnel::Log::Level, const std::string& line) { lines.push_back(line); });
    }
    // Puts back the sink found at construction, so nested recorders have to end in the reverse
    // order of their creation.
    ~LogRecorder() { Varnel::Log::setSink(previous_); }

    /// Number of lines that contain `text`.
    int count(const std::string& text) const
    {
      int n = 0;
      // A line counts once, however often the text occurs in it; an empty text matches every line.
      for (const auto& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
      return n;
    }

    std::string all() const
    {
      std::string s;
      for (const auto& line : lines) s += line + "\n";
      return s;
    }

    std::vector<std::string> lines;

  private:
    Varnel::Log::Sink previous_;
  };

  /// Writes `content` to a fresh file in the test's working directory; removed on destruction.
  class TempFile
  {
  public:
    explicit TempFile(const std::string& content, const std::string& name = "")
    {
      // Shared by all TempFiles of the process, so two unnamed files in one test get different
      // names, such as Suite_Test_0.mzML and Suite_Test_1.mzML.
      static int counter = 0;
      const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
      // Without a name this needs a running test, since current_test_info() is null outside one. A
      // given name bypasses the counter, so two live objects with the same name would share one
      // file, and the first to go would delete it.
      path = (name.empty() ? std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                               std::to_string(counter++)
                           : name) +
             ".mzML";
      for (char& c : path)
      {
        // Parameterized tests have slashes in their names, which would otherwise point into
        // directories that do not exist. Given names are treated alike: "a/b" becomes a_b.mzML.
        if (c == '/') c = '_';
      }
      // Binary mode keeps line endings as given. The stream is local, so the content is flushed
      // and closed before the constructor returns and a reader can open the path.
      std::ofstream out(path, std::ios::binary);
      out << content;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
  };

  /// Remembers what a producer handed over, in order.
  class RecordingConsumer : public Varnel::Interfaces::IMSDataConsumer<Experiment>
  {
  public:
    void consumeSpectrum(Varnel::MSSpectrum<Varnel::Peak1D>& s) override
    {
      calls.push_back("spectrum " + s.getNativeID());
      // Stores a copy, so the record does not depend on what the producer does with its object
      // afterwards.
      spectra.push_back(s);
    }
    void consumeChromatogram(Varnel::MSChromatogram<Varnel::ChromatogramPeak>& c) override
    {
      calls.push_back("chromatogram " + c.getNativeID());
      chromatograms.push_back(c);
    }
    void setExpectedSize(std::uint64_t s, std::uint64_t c) override
    {
      calls.push_back("size " + std::to_string(s) + " " + std::to_string(c));
    }
    void setExperimentalSettings(const Varnel::ExperimentalSettings& settings) override
    {
      calls.push_back("settings");
      // The parameter hides the member of the same name, hence `this->`.
      this->settings = settings;
    }

    // One list for all four callbacks, because the order between spectra, chromatograms, settings
    // and sizes cannot be seen from the separate vectors.
    std::vector<std::string> calls;
    std::vector<Varnel::MSSpectrum<Varnel::Peak1D>> spectra;
    std::vector<Varnel::MSChromatogram<Varnel::ChromatogramPeak>> chromatograms;
    Varnel::ExperimentalSettings settings;
  };

  // ------------------------------------------------------------ document builder

  // Base64 of little-endian values, made with Python's struct and base64 modules.
  namespace b64
  {
    constexpr const char* mz5 = "AAAAAAAAWUAAAAAAAMBiQAAAAAAA8GhAAAAAAAAAaUAAAAAAAEBvQA=="; // 100 150 199.5 200 250 (64-bit)
    constexpr const char* int5 = "AACAPwAAoEEAAJZDAAB6RQBQQ0c=";                           // 1 20 300 4000 50000 (32-bit)
    constexpr const char* mz3 = "AAAAAAAAWUAAAAAAAMBiQAAAAAAAAGlA";                       // 100 150 200 (64-bit)
    constexpr const char* int4 = "AACAPwAAAEAAAEBAAACAQA==";                               // 1 2 3 4 (32-bit)
    constexpr const char* extra5 = "AAAAAAAA4D8AAAAAAAD4PwAAAAAAAARAAAAAAAAADEAAAAAAAAASQA=="; // 0.5 .. 4.5 (64-bit)
    constexpr const char* ints5 = "AQAAAAAAAAACAAAAAAAAAAMAAAAAAAAABAAAAAAAAAAFAAAAAAAAAA=="; // 1 2 3 4 5 (64-bit int)
    constexpr const char* mz5_zlib = "eJxjYACBSAcwdSAJQn/IgNAMmRDaId8BAF5GBSw=";              // mz5, zlib
    constexpr const char* rt4 = "AAAAAAAAJEAAAAAAAAA0QAAAAAAAAD5AAAAAAAAAREA=";           // 10 20 30 40 (64-bit)
    constexpr const char* int4_64 = "AAAAAAAAFEAAAAAAAAAYQAAAAAAAABxAAAAAAAAAIEA=";       // 5 6 7 8 (64-bit)
  }

  inline std::string cv(const std::string& accession, const std::string& name, const std::string& value = "")
  {
    // The text goes in unescaped, so quotes, `<` and `&` must already be written as XML entities.
    return "<cvParam cvRef=\"MS\" accession=\"" + accession + "\" name=\"" + name + "\" value=\"" + value + "\"/>\n";
  }

  /// One binaryDataArray. `kind` is the array term ("m/z array", "intensity array", "time array")
  /// or any other name, which becomes a "non-standard data array".
  inline std::string array(const std::string& kind, const std::string& base64, bool is64 = true,
                           bool integer = false, bool zlib = false, const std::string& extra_attributes = "")
  {
    // encodedLength counts base64 characters, not decoded bytes: five 64-bit values are 40 bytes
    // and 56 characters. extra_attributes follows the closing quote directly and so needs a
    // leading space.
    std::string s = "<binaryDataArray encodedLength=\"" + std::to_string(base64.size()) + "\"" + extra_attributes + ">\n";
    // The flags only choose the terms; nothing is converted or compressed. They must fit the data
    // passed in: b64::int5 needs is64 = false, b64::mz5_zlib needs zlib = true.
    if (integer) s += cv(is64 ? "MS:1000522" : "MS:1000519", is64 ? "64-bit integer" : "32-bit integer");
    else s += cv(is64 ? "MS:1000523" : "MS:1000521", is64 ? "64-bit float" : "32-bit float");
    s += zlib ? cv("MS:1000574", "zlib compression") : cv("MS:1000576", "no compression");
    if (kind == "m/z array") s += cv("MS:1000514", kind);
    else if (kind == "intensity array") s += cv("MS:1000515", kind);
    else if (kind == "time array") s += cv("MS:1000595", kind);
    else s += cv("MS:1000786", "non-standard data array", kind);
    s += "<binary>" + base64 + "</binary>\n</binaryDataArray>\n";
    return s;
  }

  inline std::string arrays(const std::vector<std::string>& list)
  {
    std::string s = "<binaryDataArrayList count=\"" + std::to_string(list.size()) + "\">\n";
    for (const auto& a : list) s += a;
    return s + "</binaryDataArrayList>\n";
  }

  inline std::string spectrum(const std::string& id, int length, int ms_level, const std::string& body)
  {
    // The index is 0 for every spectrum, so only the id tells them apart.
    return "<spectrum index=\"0\" id=\"" + id + "\" defaultArrayLength=\"" + std::to_string(length) + "\">\n" +
           cv("MS:1000511", "ms level", std::to_string(ms_level)) + body + "</spectrum>\n";
  }

  /// A spectrum with the five-peak m/z and intensity arrays.
  inline std::string spectrum5(const std::string& id, int ms_level = 1, const std::string& more = "")
  {
    // `more` goes ahead of the arrays, where mzML expects scan and precursor lists.
    return spectrum(id, 5, ms_level, more + arrays({array("m/z array", b64::mz5), array("intensity array", b64::int5, false)}));
  }

  inline std::string chromatogram(const std::string& id, int length, const std::string& body)
  {
    return "<chromatogram index=\"0\" id=\"" + id + "\" defaultArrayLength=\"" + std::to_string(length) + "\">\n" +
           body + "</chromatogram>\n";
  }

  inline std::string chromatogram4(const std::string& id)
  {
    // Both arrays are 64-bit, so the defaults of array() fit; the four intensities sum to 26.
    return chromatogram(id, 4, cv("MS:1000235", "total ion current chromatogram") +
                                 arrays({array("time array", b64::rt4), array("intensity array", b64::int4_64)}));
  }

  /// A complete mzML document around the given spectra and chromatograms.
  inline std::string document(const std::vector<std::string>& spectra, const std::vector<std::string>& chromatograms = {},
                              const std::string& version = "1.1.0", const std::string& header_extra = "",
                              const std::string& run_extra = "")
  {
    // The ids sf1, sw, ic and dp are referred to further down, so a change must be made in both
    // places. header_extra lands between fileDescription and softwareList, the place for parameter
    // groups and samples; run_extra comes before the spectrum list.
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"" + version + "\" id=\"doc\">\n"
                    "<cvList count=\"1\"><cv id=\"MS\" fullName=\"PSI-MS\" URI=\"x\"/></cvList>\n"
                    "<fileDescription><fileContent>" + cv("MS:1000579", "MS1 spectrum") + "</fileContent>\n"
                    "<sourceFileList count=\"1\"><sourceFile id=\"sf1\" name=\"run.raw\" location=\"file:///data\"/></sourceFileList>\n"
                    "</fileDescription>\n" + header_extra +
                    "<softwareList count=\"1\"><software id=\"sw\" version=\"2.0\"/></softwareList>\n"
                    "<instrumentConfigurationList count=\"1\"><instrumentConfiguration id=\"ic\">"
                    "<componentList count=\"1\"><source order=\"1\"/></componentList></instrumentConfiguration>"
                    "</instrumentConfigurationList>\n"
                    "<dataProcessingList count=\"1\"><dataProcessing id=\"dp\"><processingMethod order=\"1\" softwareRef=\"sw\">" +
                    cv("MS:1000544", "Conversion to mzML") +
                    "</processingMethod></dataProcessing></dataProcessingList>\n"
                    "<run id=\"r\" defaultInstrumentConfigurationRef=\"ic\" defaultSourceFileRef=\"sf1\">\n" + run_extra;
    // Written even without spectra, with a count of 0, whereas an empty chromatogram list is left
    // out altogether.
    s += "<spectrumList count=\"" + std::to_string(spectra.size()) + "\" defaultDataProcessingRef=\"dp\">\n";
    for (const auto& sp : spectra) s += sp;
    s += "</spectrumList>\n";
    if (!chromatograms.empty())
    {
      s += "<chromatogramList count=\"" + std::to_string(chromatograms.size()) + "\" defaultDataProcessingRef=\"dp\">\n";
      for (const auto& c : chromatograms) s += c;
      s += "</chromatogramList>\n";
    }
    return s + "</run>\n</mzML>\n";
  }

  inline Experiment load(const std::string& path, const Varnel::PeakFileOptions* options = nullptr)
  {
    Varnel::MzMLFile file;
    // A null pointer keeps the reader's defaults; options have to be set before load to affect it.
    if (options) file.setOptions(*options);
    Experiment exp;
    file.load(path, exp);
    return exp;
  }

  inline Experiment loadText(const std::string& content, const Varnel::PeakFileOptions* options = nullptr)
  {
    // The file lives until load is done and is removed even when load throws, so tests of refused
    // documents leave nothing behind.
    TempFile f(content);
    return load(f.path, options);
  }
}
