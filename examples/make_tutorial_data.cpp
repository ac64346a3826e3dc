// Writes the bundled example run data/Tutorial_FileIO_indexed.mzML with the library's own
// writer: a short LC-MS/MS run of 6 cycles (one MS1 scan and three MS2 scans with precursors
// each), a total ion current chromatogram, and the offset index. The values are fixed by a
// seeded generator, so the file is the same on every machine.
//
// Usage: make_tutorial_data OUTPUT_FILE
#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/core/concept/Exception.h>
#include <varnel/core/metadata/PeakFileOptions.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <iostream>
#include <vector>

using namespace Varnel;

namespace
{
  // A small fixed generator: std::mt19937's output is the same everywhere, its distributions are not.
  struct Random
  {
    // Every draw advances this one state, so the values depend on the order of the draws: adding,
    // dropping or swapping one changes everything drawn after it.
    std::uint64_t state;
    double uniform() // [0, 1)
    {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The top 53 bits fit a double exactly, and dividing them by 2^53 keeps the result below 1.
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
  };

  // Takes 2 * peaks draws from the generator: all m/z values first, then one intensity per peak in
  // ascending m/z order. The bounds low and high serve both as the recorded scan window and as the
  // range of the m/z values.
  MSSpectrum<Peak1D> makeSpectrum(Random& random, int scan, double rt, unsigned ms_level, double low, double high,
                                  int peaks)
  {
    MSSpectrum<Peak1D> s;
    s.setNativeID("scan=" + std::to_string(scan));
    s.setRetentionTime(rt);
    s.setMsLevel(ms_level);
    s.setType(SpectrumSettings::CENTROID);
    InstrumentSettings settings;
    settings.setScanMode(ms_level == 1 ? InstrumentSettings::MS1SPECTRUM : InstrumentSettings::MSNSPECTRUM);
    settings.setPolarity(IonSource::POSITIVE);
    ScanWindow window;
    window.setBegin(low);
    window.setEnd(high);
    settings.setScanWindows({window});
    s.setInstrumentSettings(settings);
    std::vector<double> mz(peaks);
    for (double& m : mz) m = low + (high - low) * random.uniform();
    std::sort(mz.begin(), mz.end());
    for (double m : mz)
    {
      Peak1D p;
      p.setMZ(m);
      // Mostly small peaks with a few large ones, rounded as a detector would count them.
      double u = random.uniform();
      // The fourth power pushes most values down: u = 0.5 gives 100 + 50000 * 0.0625 = 3225, u =
      // 0.9 gives 32905, and the result stays within 100 and 50100.
      p.setIntensity(static_cast<float>(std::round(100.0 + 5.0e4 * u * u * u * u)));
      s.push_back(p);
    }
    return s;
  }
}

int main(int argc, const char** argv)
{
  if (argc < 2)
  {
    std::cerr << "usage: make_tutorial_data OUTPUT_FILE" << std::endl;
    return 1;
  }
  try
  {
    ExperimentalSettings run;
    run.setIdentifier("Tutorial_FileIO");
    Instrument instrument;
    instrument.setName("Tutorial Orbitrap");
    IonSource source;
    source.setOrder(1);
    source.setIonizationMethod(IonSource::ESI);
    source.setPolarity(IonSource::POSITIVE);
    MassAnalyzer analyzer;
    analyzer.setOrder(2);
    analyzer.setType(MassAnalyzer::ORBITRAP);
    IonDetector detector;
    detector.setOrder(3);
    detector.setType(IonDetector::ELECTRONMULTIPLIER);
    instrument.setIonSources({source});
    instrument.setMassAnalyzers({analyzer});
    instrument.setIonDetectors({detector});
    Software software;
    software.setName("make_tutorial_data");
    software.setVersion("1.0");
    instrument.setSoftware(software);
    run.setInstrument(instrument);

    auto processing = std::make_shared<DataProcessing>();
    processing->setSoftware(software);
    processing->setProcessingActions({DataProcessing::PEAK_PICKING});
    const ProcessingList processing_list{processing};

    Random random{20261220};
    std::vector<MSSpectrum<Peak1D>> spectra;
    MSChromatogram<ChromatogramPeak> tic;
    tic.setNativeID("TIC");
    tic.setChromatogramType(ChromatogramSettings::TOTAL_ION_CURRENT_CHROMATOGRAM);
    int scan = 1;
    double rt = 600.0;
    // Scan numbers run on across cycles, 1 to 4 in the first and 5 to 8 in the second. A cycle
    // takes 4 * 0.8 = 3.2 seconds, so the MS1 scans fall at 600.0, 603.2 and so on.
    for (int cycle = 0; cycle < 6; ++cycle)
    {
      MSSpectrum<Peak1D> ms1 = makeSpectrum(random, scan++, rt, 1, 350.0, 1500.0, 120);
      ms1.setDataProcessing(processing_list);
      spectra.push_back(ms1);
      // The three most intense MS1 peaks are fragmented.
      std::vector<Peak1D> top(ms1.begin(), ms1.end());
      // Only the first three places are put in order, and on a copy, so ms1 keeps its m/z order.
      // This needs at least three peaks; there are 120.
      std::partial_sort(top.begin(), top.begin() + 3, top.end(),
                        [](const Peak1D& a, const Peak1D& b) { return a.getIntensity() > b.getIntensity(); });
      for (int k = 0; k < 3; ++k)
      {
        rt += 0.8;
        // A doubly charged precursor can yield singly charged fragments above its own m/z, so the
        // range reaches twice that value: 100 to 1000 for a precursor at 500.
        MSSpectrum<Peak1D> ms2 = makeSpectrum(random, scan++, rt, 2, 100.0, top[k].getMZ() * 2.0, 40);
        Precursor precursor;
        precursor.setMZ(top[k].getMZ());
        precursor.setCharge(2);
        precursor.setIntensity(top[k].getIntensity());
        precursor.setActivationMethods({Precursor::CID});
        precursor.setActivationEnergy(35.0);
        precursor.setIsolationWindowLowerOffset(1.0);
        precursor.setIsolationWindowUpperOffset(1.0);
        ms2.setPrecursors({precursor});
        ms2.setDataProcessing(processing_list);
        spectra.push_back(ms2);
      }
      rt += 0.8;
    }
    // The chromatogram gets one point per spectrum, MS2 scans included, so 24 in order of
    // retention time.
    for (const MSSpectrum<Peak1D>& s : spectra)
    {
      ChromatogramPeak p;
      p.setRT(s.getRetentionTime());
      double sum = 0;
      for (const Peak1D& peak : s) sum += peak.getIntensity();
      p.setIntensity(sum);
      tic.push_back(p);
    }

    PlainMSDataWritingConsumer consumer(argv[1]);
    PeakFileOptions options;
    options.setWriteIndex(true);
    options.setCompression(true);
    consumer.setOptions(options);
    // The spectrum count follows the vector, but the 1 is fixed and has to change if another
    // chromatogram is added.
    consumer.setExpectedSize(spectra.size(), 1);
    consumer.setExperimentalSettings(run);
    for (MSSpectrum<Peak1D>& s : spectra) consumer.consumeSpectrum(s);
    consumer.consumeChromatogram(tic);
    // Closing inside the try lets a library exception raised while finishing the file end in the
    // message and status 2 too.
    consumer.close();
  }
  catch (const Exception::BaseException& e)
  {
    std::cerr << "make_tutorial_data: " << e.what() << std::endl;
    return 2;
  }
  return 0;
}
