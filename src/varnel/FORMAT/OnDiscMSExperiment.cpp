#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>

namespace Varnel
{
  namespace
  {
    constexpr const char* SRC = "FORMAT/OnDiscMSExperiment";

    // The index reader takes a signed 32-bit position.
    int checkedId(std::uint64_t index, std::size_t count)
    {
      if (index >= count) throw Exception::IndexOverflow(SRC, __LINE__, "<unknown>", static_cast<long long>(index), static_cast<long long>(count));
      return static_cast<int>(index);
    }

    // Peaks of one item must never be joined to the metadata of another.
    void checkSameItem(const String& indexed_id, const String& metadata_id, const String& file)
    {
      if (indexed_id != metadata_id)
      {
        throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>",
                                         "The index of '" + file + "' names '" + indexed_id +
                                           "' where the file holds '" + metadata_id + "'");
      }
    }
  }

  template<typename PeakT, typename ChromatogramPeakT>
  bool OnDiscMSExperiment<PeakT, ChromatogramPeakT>::openFile(const String& filename, bool skip_metadata)
  {
    file_path_ = filename;
    index_reader_.openFile(filename);
    if (!filename.empty() && !skip_metadata) loadMetaData_(filename);
    return index_reader_.getParsingSuccess();
  }

  template<typename PeakT, typename ChromatogramPeakT>
  void OnDiscMSExperiment<PeakT, ChromatogramPeakT>::loadMetaData_(const String& filename)
  {
    meta_experiment_ = std::make_shared<MapType>();
    MzMLFile file;
    PeakFileOptions options = file.getOptions();
    options.setFillData(false);
    file.setOptions(options);
    file.load(filename, *meta_experiment_);
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getSpectrum(std::uint64_t index)
  {
    const int id = checkedId(index, index_reader_.getNrSpectra());
    if (!meta_experiment_)
      throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>", "No metadata loaded for '" + file_path_ + "'");
    if (index >= meta_experiment_->getNrSpectra())
    {
      throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>",
                                       "The index of '" + file_path_ + "' lists more spectra than the file holds");
    }
    const SpectrumType& meta = meta_experiment_->getSpectrum(static_cast<std::size_t>(index));
    checkSameItem(index_reader_.getSpectrumNativeId(id), meta.getNativeID(), file_path_);
    IndexedMzMLFile::RawRecordPtr raw = index_reader_.getSpectrumById(id);
    SpectrumType spectrum = meta;
    const IndexedMzMLFile::RawArray& mz = *raw->arrays[0];
    const IndexedMzMLFile::RawArray& intensity = *raw->arrays[1];
    spectrum.reserve(mz.size());
    for (std::size_t k = 0; k < mz.size(); ++k)
    {
      PeakT peak;
      peak.setMZ(mz[k]);
      peak.setIntensity(static_cast<float>(intensity[k]));
      spectrum.push_back(peak);
    }
    return spectrum;
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::ChromatogramType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getChromatogram(std::uint64_t index)
  {
    const int id = checkedId(index, index_reader_.getNrChromatograms());
    if (!meta_experiment_)
      throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>", "No metadata loaded for '" + file_path_ + "'");
    if (index >= meta_experiment_->getNrChromatograms())
    {
      throw Exception::IllegalArgument(SRC, __LINE__, "<unknown>",
                                       "The index of '" + file_path_ + "' lists more chromatograms than the file holds");
    }
    const ChromatogramType& meta = meta_experiment_->getChromatogram(static_cast<std::size_t>(index));
    checkSameItem(index_reader_.getChromatogramNativeId(id), meta.getNativeID(), file_path_);
    IndexedMzMLFile::RawRecordPtr raw = index_reader_.getChromatogramById(id);
    ChromatogramType chromatogram = meta;
    const IndexedMzMLFile::RawArray& rt = *raw->arrays[0];
    const IndexedMzMLFile::RawArray& intensity = *raw->arrays[1];
    chromatogram.reserve(rt.size());
    for (std::size_t k = 0; k < rt.size(); ++k)
    {
      ChromatogramPeakT peak;
      peak.setRT(rt[k]);
      peak.setIntensity(intensity[k]);
      chromatogram.push_back(peak);
    }
    return chromatogram;
  }

  template<typename PeakT, typename ChromatogramPeakT>
  std::uint64_t OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getNrSpectra() const
  {
    return index_reader_.getNrSpectra();
  }

  template<typename PeakT, typename ChromatogramPeakT>
  std::uint64_t OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getNrChromatograms() const
  {
    return index_reader_.getNrChromatograms();
  }

  template<typename PeakT, typename ChromatogramPeakT>
  std::shared_ptr<const ExperimentalSettings> OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getRunSettings() const
  {
    if (!meta_experiment_) return nullptr;
    // Aliasing constructor: points at the settings part, keeps the whole experiment alive.
    return std::shared_ptr<const ExperimentalSettings>(meta_experiment_, &meta_experiment_->getExperimentalSettings());
  }

  template class OnDiscMSExperiment<Peak1D, ChromatogramPeak>;
}
