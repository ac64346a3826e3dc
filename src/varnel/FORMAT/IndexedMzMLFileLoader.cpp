#include <varnel/FORMAT/IndexedMzMLFileLoader.h>

#include <varnel/FORMAT/DATAACCESS/PlainMSDataWritingConsumer.h>
#include <varnel/core/concept/LogCapture.h>
#include <varnel/core/concept/WorkerPool.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace Varnel
{
  void IndexedMzMLFileLoader::store(const String& filename, OnDiscMSExperiment<>& experiment)
  {
    PlainMSDataWritingConsumer consumer(filename);
    consumer.setExpectedSize(experiment.getNrSpectra(), experiment.getNrChromatograms());
    if (std::shared_ptr<const ExperimentalSettings> settings = experiment.getRunSettings())
      consumer.setExperimentalSettings(*settings);
    options_.setWriteIndex(true);
    consumer.setOptions(options_);
    // Each spectrum is a document of its own to parse: a batch is read on the worker pool, then
    // written in order here, with its log lines and a failure where one spectrum at a time had them.
    const std::uint64_t spectra = experiment.getNrSpectra();
    const std::size_t batch_size = 16 * std::size_t(WorkerPool::threadCount());
    std::vector<MSSpectrum<Peak1D>> batch;
    std::vector<std::vector<Log::Capture::Line>> lines;
    std::vector<std::exception_ptr> failures;
    for (std::uint64_t first = 0; first < spectra; first += batch_size)
    {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(batch_size, spectra - first));
      batch.assign(n, MSSpectrum<Peak1D>());
      lines.assign(n, {});
      failures.assign(n, nullptr);
      WorkerPool::instance().forEach(n, [&](std::size_t i) {
        Log::Capture capture(lines[i]);
        try
        {
          batch[i] = experiment.getSpectrum(first + i);
        }
        catch (...)
        {
          failures[i] = std::current_exception();
        }
      });
      for (std::size_t i = 0; i < n; ++i)
      {
        Log::Capture::replay(lines[i]);
        if (failures[i]) std::rethrow_exception(failures[i]);
        consumer.consumeSpectrum(batch[i]);
        batch[i] = MSSpectrum<Peak1D>();
      }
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
