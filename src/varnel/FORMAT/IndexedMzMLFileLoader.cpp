/*
 * Copies an on-disc experiment to an mzML file through a writing consumer, fetching and handing
 * over one item per loop step, spectra first and then chromatograms.
 */
#include <varnel/FORMAT/IndexedMzMLFileLoader.h>

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>

namespace Varnel
{
  void IndexedMzMLFileLoader::store(const String& filename, OnDiscMSExperiment<>& experiment)
  {
    PlainMSDataWritingConsumer consumer(filename);
    // The counts go in before the first item because mzML states the count of a list in its start
    // tag, ahead of the items.
    consumer.setExpectedSize(experiment.getNrSpectra(), experiment.getNrChromatograms());
    if (std::shared_ptr<const ExperimentalSettings> settings = experiment.getRunSettings())
      consumer.setExperimentalSettings(*settings);
    options_.setWriteIndex(true);
    consumer.setOptions(options_);
    for (std::uint64_t i = 0; i < experiment.getNrSpectra(); ++i)
    {
      MSSpectrum<Peak1D> spectrum = experiment.getSpectrum(i);
      consumer.consumeSpectrum(spectrum);
    }
    for (std::uint64_t i = 0; i < experiment.getNrChromatograms(); ++i)
    {
      MSChromatogram<ChromatogramPeak> chromatogram = experiment.getChromatogram(i);
      consumer.consumeChromatogram(chromatogram);
    }
    // Report a failed end of document here; the destructor would only log it.
    consumer.close();
  }
}
