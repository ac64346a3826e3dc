#pragma once
// Random experiments for the round-trip properties: every field the mzML writer carries gets a
// value, drawn from a fixed seed so that a failure can be replayed. Peak values use the full
// precision of their type (only a bit-exact round trip keeps them); metadata numbers have at
// most six significant digits, so that they survive the writer's default number formatting and
// a difference always means lost data, not lost digits.

#include <varnel/containers/ChromatogramPeak.h>
#include <varnel/containers/MSExperiment.h>
#include <varnel/containers/Peak1D.h>
#include <varnel/core/metadata/DataProcessing.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Varnel::Test
{
  using Experiment = MSExperiment<Peak1D, ChromatogramPeak>;

  struct GeneratorOptions
  {
    int max_spectra = 12;
    int max_chromatograms = 4;
    int max_peaks = 40;
    /// Extra float, integer and string data arrays on spectra and chromatograms.
    bool data_arrays = true;
    /// Text with markup characters and non-ASCII letters in names, ids and values.
    bool awkward_text = true;
    /// externalSpectrumID on scans.
    bool external_ids = true;
  };

  class ExperimentGenerator
  {
  public:
    explicit ExperimentGenerator(std::uint32_t seed, GeneratorOptions options = {})
      : rng_(seed), options_(options)
    {
    }

    Experiment experiment()
    {
      Experiment exp;
      runSettings_(exp);
      const int n_spectra = uniform(0, options_.max_spectra);
      // One list shared by all spectra and chromatograms, as a reader builds it: the writer refers
      // to it by identity.
      ProcessingList processing = processingList_();
      for (int i = 0; i < n_spectra; ++i) exp.addSpectrum(spectrum_(i, processing));
      const int n_chromatograms = uniform(0, options_.max_chromatograms);
      for (int i = 0; i < n_chromatograms; ++i) exp.addChromatogram(chromatogram_(i, processing));
      return exp;
    }

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    /// A value with at most six significant digits: `steps` multiples of `step` above `base`.
    double quantized(double base, double step, int steps) { return base + step * uniform(0, steps); }

    /// Any finite double, all 52 mantissa bits used.
    double fullDouble(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

    /// Text for names and values: plain words, sometimes with markup characters and Latin-1 or
    /// other non-ASCII letters that the writer must escape or encode.
    String text(const char* stem)
    {
      static const char* const awkward[] = {"a<b", "R&D", "\"quoted\"", "it's", "caf\xC3\xA9", "\xCE\xB1-helix",
                                            "x > y", "tab\there"};
      String s = String(stem) + "_" + std::to_string(uniform(0, 9999));
      if (options_.awkward_text && chance(0.3)) s += String(" ") + awkward[uniform(0, 7)];
      return s;
    }

  private:
    void metaValues_(MetaInfoInterface& target, const char* prefix)
    {
      const int n = uniform(0, 3);
      for (int k = 0; k < n; ++k)
      {
        const String name = String("varnel ") + prefix + " " + std::to_string(k);
        switch (uniform(0, 2))
        {
          case 0: target.setMetaValue(name, DataValue(text("note"))); break;
          case 1: target.setMetaValue(name, DataValue(uniform(-100000, 100000))); break;
          default: target.setMetaValue(name, DataValue(quantized(-50.0, 0.125, 800))); break;
        }
      }
    }

    ProcessingList processingList_()
    {
      auto step = std::make_shared<DataProcessing>();
      Software software;
      software.setName(text("software"));
      software.setVersion(std::to_string(uniform(1, 9)) + "." + std::to_string(uniform(0, 20)));
      step->setSoftware(software);
      step->getProcessingActions().insert(DataProcessing::PEAK_PICKING);
      if (chance(0.5)) step->getProcessingActions().insert(DataProcessing::CONVERSION_MZML);
      return {step};
    }

    void runSettings_(Experiment& exp)
    {
      Sample sample;
      sample.setName(text("sample"));
      sample.setNumber(std::to_string(uniform(1, 500)));
      exp.setSample(sample);

      ContactPerson contact;
      contact.setFirstName(text("first"));
      contact.setLastName(text("last"));
      contact.setEmail("someone" + std::to_string(uniform(1, 99)) + "@example.org");
      contact.setInstitution(text("institute"));
      exp.getContacts().push_back(contact);

      SourceFile source;
      source.setNameOfFile("run" + std::to_string(uniform(1, 99)) + ".raw");
      source.setPathToFile("file:///data/runs");
      exp.getSourceFiles().push_back(source);

      Instrument instrument;
      // Only names of the vocabulary's instrument models are written (as the model term).
      static const char* const models[] = {"LTQ Orbitrap", "Q Exactive", "LCQ Deca", "Synapt MS"};
      instrument.setName(models[uniform(0, 3)]);
      IonSource ion_source;
      ion_source.setOrder(1);
      instrument.getIonSources().push_back(ion_source);
      MassAnalyzer analyzer;
      analyzer.setOrder(2);
      analyzer.setAccuracy(quantized(0.5, 0.5, 20));
      instrument.getMassAnalyzers().push_back(analyzer);
      IonDetector detector;
      detector.setOrder(3);
      instrument.getIonDetectors().push_back(detector);
      exp.setInstrument(instrument);

      DateTime when;
      when.set("2026-0" + std::to_string(uniform(1, 9)) + "-1" + std::to_string(uniform(0, 9)) + "T1" +
               std::to_string(uniform(0, 9)) + ":2" + std::to_string(uniform(0, 9)) + ":0" +
               std::to_string(uniform(0, 9)));
      exp.setDateTime(when);
      metaValues_(exp, "run");
    }

    Precursor precursor_()
    {
      Precursor p;
      p.setMZ(quantized(300.0, 0.001, 100000));
      p.setIntensity(static_cast<float>(quantized(0.0, 0.5, 200)));
      p.setCharge(uniform(0, 4));
      if (chance(0.3)) p.setPossibleChargeStates({2, 3});
      p.setActivationEnergy(chance(0.2) ? 0.0 : quantized(10.0, 0.5, 80));
      p.getActivationMethods().insert(chance(0.5) ? Precursor::CID : Precursor::ETD);
      if (chance(0.2)) p.getActivationMethods().insert(Precursor::HCID);
      p.setIsolationWindowLowerOffset(quantized(0.5, 0.25, 8));
      p.setIsolationWindowUpperOffset(quantized(0.5, 0.25, 8));
      metaValues_(p, "precursor");
      return p;
    }

    Product product_()
    {
      Product p;
      p.setMZ(quantized(100.0, 0.001, 100000));
      p.setIsolationWindowLowerOffset(quantized(0.5, 0.25, 8));
      p.setIsolationWindowUpperOffset(quantized(0.5, 0.25, 8));
      metaValues_(p, "product");
      return p;
    }

    template <typename Container>
    void dataArrays_(Container& c, std::size_t n)
    {
      if (!options_.data_arrays) return;
      if (chance(0.5))
      {
        typename Container::FloatDataArray a;
        a.setName(chance(0.5) ? String("signal to noise array") : text("varnel floats"));
        for (std::size_t i = 0; i < n; ++i) a.push_back(static_cast<float>(fullDouble(-1e6, 1e6)));
        metaValues_(a, "float array");
        c.getFloatArrays().push_back(a);
      }
      if (chance(0.4))
      {
        typename Container::IntegerDataArray a;
        a.setName(chance(0.5) ? String("charge array") : text("varnel integers"));
        for (std::size_t i = 0; i < n; ++i) a.push_back(uniform(-2000000000, 2000000000));
        c.getIntegerArrays().push_back(a);
      }
      if (chance(0.3))
      {
        typename Container::StringDataArray a;
        a.setName(text("varnel labels"));
        for (std::size_t i = 0; i < n; ++i) a.push_back(chance(0.1) ? String() : text("label"));
        c.getStringArrays().push_back(a);
      }
    }

    MSSpectrum<Peak1D> spectrum_(int index, const ProcessingList& processing)
    {
      MSSpectrum<Peak1D> s;
      String id = "controllerType=0 controllerNumber=1 scan=" + std::to_string(index + 1);
      // Spectrum ids are key=value pairs without white space; the values may still need escaping.
      static const char* const values[] = {"a<b", "R&D", "\"q\"", "it's", "caf\xC3\xA9", "\xCE\xB1-helix"};
      if (options_.awkward_text && chance(0.15)) id += String(" title=") + values[uniform(0, 5)];
      s.setNativeID(id);
      s.setMsLevel(static_cast<std::uint32_t>(uniform(1, 3)));
      s.setRetentionTime(quantized(0.0, 0.25, 40000));
      s.setType(chance(0.5) ? SpectrumSettings::CENTROID : SpectrumSettings::PROFILE);
      s.setDataProcessing(processing);

      InstrumentSettings& settings = s.getInstrumentSettings();
      settings.setScanMode(s.getMsLevel() == 1 ? InstrumentSettings::MS1SPECTRUM : InstrumentSettings::MSNSPECTRUM);
      settings.setPolarity(chance(0.5) ? IonSource::POSITIVE : IonSource::NEGATIVE);
      settings.setZoomScan(chance(0.1));
      if (chance(0.7))
      {
        ScanWindow window;
        window.setBegin(quantized(100.0, 10.0, 20));
        window.setEnd(window.getBegin() + quantized(500.0, 10.0, 100));
        metaValues_(window, "window");
        settings.getScanWindows().push_back(window);
      }

      AcquisitionInfo& acquisitions = s.getAcquisitionInfo();
      acquisitions.setMethodOfCombination(chance(0.8) ? "no combination" : "sum of spectra");
      // At least one: a spectrum without acquisitions is written with one scan and read back with it.
      const int n_acq = uniform(1, 2);
      for (int k = 0; k < n_acq; ++k)
      {
        Acquisition a;
        if (options_.external_ids && chance(0.6)) a.setIdentifier(std::to_string(uniform(1, 99999)));
        metaValues_(a, "scan");
        acquisitions.push_back(a);
      }
      metaValues_(acquisitions, "scan list");
      metaValues_(s, "spectrum");

      if (s.getMsLevel() > 1)
      {
        const int n_prec = uniform(1, 2);
        for (int k = 0; k < n_prec; ++k) s.getPrecursors().push_back(precursor_());
        if (chance(0.4)) s.getProducts().push_back(product_());
      }

      const std::size_t n = chance(0.1) ? 0 : static_cast<std::size_t>(uniform(1, options_.max_peaks));
      double mz = fullDouble(50.0, 200.0);
      for (std::size_t i = 0; i < n; ++i)
      {
        mz += fullDouble(1e-6, 20.0);
        Peak1D p;
        p.setMZ(mz);
        p.setIntensity(static_cast<float>(fullDouble(0.0, 1e7)));
        s.push_back(p);
      }
      // A spectrum without peaks is written without arrays, so it gets none.
      if (n > 0) dataArrays_(s, n);
      return s;
    }

    MSChromatogram<ChromatogramPeak> chromatogram_(int index, const ProcessingList& processing)
    {
      MSChromatogram<ChromatogramPeak> c;
      c.setDataProcessing(processing);
      const bool srm = chance(0.7);
      c.setNativeID(srm ? "SRM SIC " + std::to_string(index) : (index == 0 ? String("TIC") : text("chromatogram")));
      c.setChromatogramType(srm ? ChromatogramSettings::SELECTED_REACTION_MONITORING_CHROMATOGRAM
                                : ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM);
      if (srm)
      {
        Precursor p;
        p.setMZ(quantized(300.0, 0.001, 100000));
        p.setIsolationWindowLowerOffset(0.5);
        p.setIsolationWindowUpperOffset(0.5);
        c.setPrecursor(p);
        Product q = product_();
        c.setProduct(q);
      }
      const std::size_t n = static_cast<std::size_t>(uniform(0, options_.max_peaks));
      double rt = fullDouble(0.0, 10.0);
      for (std::size_t i = 0; i < n; ++i)
      {
        rt += fullDouble(1e-3, 5.0);
        ChromatogramPeak p;
        p.setRT(rt);
        p.setIntensity(fullDouble(0.0, 1e9));
        c.push_back(p);
      }
      dataArrays_(c, n);
      return c;
    }

    std::mt19937 rng_;
    GeneratorOptions options_;
  };
}
