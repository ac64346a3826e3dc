/*
 * Loads mzML documents for the cvParam tests and keeps what was read next to the warnings the
 * reading produced. Text built from document pieces and cvParam elements goes through a scratch
 * file into loadFile, the single place where a reader runs; a suite over a fixed file calls
 * loadFile once and its tests share the outcome. Warnings are caught by swapping the process's log
 * sink for the length of a load, so the recorder must exist before the reader starts and its
 * messages must be copied out before it goes.
 */
#pragma once

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/core/concept/LogStream.h>
#include <varnel/core/metadata/PeakFileOptions.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Varnel::Test
{
  using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

  inline std::string fixturePath(const std::string& name)
  {
    // The directory is a macro that the build must define; wrapping it in std::string makes each +
    // a concatenation, since two bare literals cannot be added.
    return std::string(VARNEL_TEST_FIXTURES_DIR) + "/cv/" + name;
  }

  inline std::string sharedDataPath(const std::string& name)
  {
    return std::string(VARNEL_TEST_DATA_DIR) + "/" + name;
  }

  /// Collects the warnings logged while it lives, without the "While loading '<file>': " head.
  class WarningRecorder
  {
  public:
    WarningRecorder()
    {
      // The sink captures this, which is why copying is deleted: a copy would hand the old sink
      // back twice. Nested recorders must end in reverse order, or an outer sink is restored too
      // early.
      previous_ = Log::setSink([this](Log::Level level, const std::string& line) {
        if (level != Log::Level::Warning)
          return;
        // A line such as "While loading 'a.mzML': Bad term" is stored as "Bad term": head_end is
        // the index of the closing quote and 3 skips quote, colon and space. A line without that
        // head is kept whole, so tests can compare messages without knowing the path.
        const std::string::size_type head_end = line.find("': ");
        messages.push_back(line.rfind("While loading '", 0) == 0 && head_end != std::string::npos
                             ? line.substr(head_end + 3)
                             : line);
      });
    }
    ~WarningRecorder() { Log::setSink(previous_); }
    WarningRecorder(const WarningRecorder&) = delete;
    WarningRecorder& operator=(const WarningRecorder&) = delete;

    std::vector<std::string> messages;

  private:
    Log::Sink previous_;
  };

  /// The result of loading one document.
  struct Loaded
  {
    Experiment experiment;
    std::vector<std::string> warnings;
  };

  inline Loaded loadFile(const std::string& path, const PeakFileOptions& options = PeakFileOptions())
  {
    Loaded result;
    // Being a local, the recorder puts the previous sink back even when load throws.
    WarningRecorder recorder;
    MzMLFile file;
    file.setOptions(options);
    file.load(path, result.experiment);
    result.warnings = recorder.messages;
    return result;
  }

  /// A suite over one document, loaded once for all of its tests. `Source::path()` names the file.
  template<typename Source>
  class LoadedDocumentTest : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite() { loaded_ = std::make_unique<Loaded>(loadFile(Source::path())); }
    static void TearDownTestSuite() { loaded_.reset(); }

    static const Experiment& exp() { return loaded_->experiment; }
    static const MSSpectrum<Peak1D>& spectrum(std::size_t i) { return exp().getSpectra().at(i); }

    // Each Source type gets its own pointer. It is set only between suite set-up and tear-down, so
    // exp() and spectrum() must not be called outside that span.
    static inline std::unique_ptr<Loaded> loaded_;
  };

  /// Writes the text to a scratch file, loads it and removes the file again.
  inline Loaded loadText(const std::string& text, const PeakFileOptions& options = PeakFileOptions())
  {
    // mkstemp overwrites the six X characters in place, so this has to be a writable array.
    char path[] = "/tmp/varnel_cv_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
      throw std::runtime_error("cannot create a scratch file");
    // Only the unique name is needed; the stream below opens the file again by that name.
    close(fd);
    {
      // The inner block closes the stream, flushing the text to disk before loadFile reads it.
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    struct Remove
    {
      // Points into path, which is declared earlier and so outlives this object; the file is
      // deleted after loadFile returns or throws.
      const char* p;
      ~Remove() { std::remove(p); }
    } remove_later{path};
    return loadFile(path, options);
  }

  /// Pieces of a small mzML document; each lands inside the element its name gives.
  struct DocumentParts
  {
    // Pieces are pasted in as raw XML without escaping, and one left empty gives an empty element.
    std::string file_content;
    std::string sample;
    std::string software;
    std::string processing_method;
    std::string instrument;
    std::string spectrum;
    std::string chromatogram;
  };

  /// A complete, reference-consistent document: one sample, software, instrument configuration,
  /// data processing, spectrum and chromatogram, holding the given pieces.
  inline std::string document(const DocumentParts& parts)
  {
    // The ids sa, sw, ic and dp are referred to further down, so renaming one means changing its
    // references too.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n"
           "<fileDescription><fileContent>" + parts.file_content + "</fileContent></fileDescription>\n"
           "<sampleList count=\"1\"><sample id=\"sa\" name=\"sample\">" + parts.sample + "</sample></sampleList>\n"
           "<softwareList count=\"1\"><software id=\"sw\" version=\"1\">" + parts.software + "</software></softwareList>\n"
           "<instrumentConfigurationList count=\"1\"><instrumentConfiguration id=\"ic\">" + parts.instrument +
           "</instrumentConfiguration></instrumentConfigurationList>\n"
           "<dataProcessingList count=\"1\"><dataProcessing id=\"dp\"><processingMethod order=\"1\" softwareRef=\"sw\">" +
           parts.processing_method + "</processingMethod></dataProcessing></dataProcessingList>\n"
           "<run id=\"r\" defaultInstrumentConfigurationRef=\"ic\" sampleRef=\"sa\">\n"
           "<spectrumList count=\"1\" defaultDataProcessingRef=\"dp\">\n"
           "<spectrum index=\"0\" id=\"s0\" defaultArrayLength=\"0\">" + parts.spectrum + "</spectrum>\n"
           "</spectrumList>\n"
           "<chromatogramList count=\"1\" defaultDataProcessingRef=\"dp\">\n"
           "<chromatogram index=\"0\" id=\"c0\" defaultArrayLength=\"0\">" + parts.chromatogram + "</chromatogram>\n"
           "</chromatogramList>\n"
           "</run>\n"
           "</mzML>\n";
  }

  /// A cvParam element; the unit is left out when empty.
  inline std::string cv(const std::string& accession, const std::string& name, const std::string& value = "",
                        const std::string& unit = "")
  {
    // The value attribute is written even when empty, and arguments are not escaped.
    std::string s = "<cvParam cvRef=\"MS\" accession=\"" + accession + "\" name=\"" + name + "\" value=\"" + value + "\"";
    if (!unit.empty())
      s += " unitAccession=\"" + unit + "\"";
    return s + "/>";
  }
}
