#include <varnel/FORMAT/OnDiscMSExperiment.h>

#include <varnel/FORMAT/HANDLERS/MzMLHandler.h>
#include <varnel/FORMAT/MzMLFile.h>
#include <varnel/core/concept/Exception.h>

#include <xercesc/framework/MemBufInputSource.hpp>

#include <fstream>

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

  namespace
  {
    using ReaderMap = MzMLFile::MapType;

    // The reader, fed a document held in memory; messages still name the file it came from.
    class InMemoryHandler : public Internal::MzMLHandler<ReaderMap>
    {
    public:
      InMemoryHandler(ReaderMap& exp, const String& filename, const String& version, ProgressLogger& logger,
                      const std::string& document) :
        Internal::MzMLHandler<ReaderMap>(exp, filename, version, logger),
        document_(document)
      {
      }

    protected:
      std::unique_ptr<xercesc::InputSource> inputSource_(const XMLCh*) override
      {
        return std::make_unique<xercesc::MemBufInputSource>(reinterpret_cast<const XMLByte*>(document_.data()),
                                                            document_.size(), file_name_.c_str());
      }

    private:
      const std::string& document_;
    };

    class DocumentReader : public MzMLFile
    {
    public:
      void read(const String& filename, const std::string& document, ReaderMap& map)
      {
        InMemoryHandler handler(map, filename, getVersion(), *this, document);
        handler.setOptions(getOptions());
        safeParse_(filename, &handler);
      }
    };

    std::string readRange(std::ifstream& in, std::uint64_t offset, std::size_t length)
    {
      std::string out(length, '\0');
      in.clear();
      in.seekg(static_cast<std::streamoff>(offset));
      in.read(out.data(), static_cast<std::streamsize>(length));
      out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
      return out;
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
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getSpectrumByNativeId(const String& native_id)
  {
    const int id = index_reader_.findSpectrumByNativeId(native_id);
    if (id < 0)
      throw Exception::InvalidValue(SRC, __LINE__, "<unknown>", "No spectrum with this native id in '" + file_path_ + "'", native_id);
    return meta_experiment_ ? getSpectrum(static_cast<std::uint64_t>(id)) : readSpectrum(static_cast<std::uint64_t>(id));
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::getSpectrumByScanNumber(std::uint64_t scan)
  {
    const int id = index_reader_.findSpectrumByScanNumber(scan);
    if (id < 0)
    {
      throw Exception::InvalidValue(SRC, __LINE__, "<unknown>", "No spectrum with this scan number in '" + file_path_ + "'",
                                    std::to_string(scan));
    }
    return meta_experiment_ ? getSpectrum(static_cast<std::uint64_t>(id)) : readSpectrum(static_cast<std::uint64_t>(id));
  }

  template<typename PeakT, typename ChromatogramPeakT>
  typename OnDiscMSExperiment<PeakT, ChromatogramPeakT>::SpectrumType
  OnDiscMSExperiment<PeakT, ChromatogramPeakT>::readSpectrum(std::uint64_t index)
  {
    static_assert(std::is_same_v<SpectrumType, ReaderMap::SpectrumType>, "read through the mzML reader's types");
    const int id = checkedId(index, index_reader_.getNrSpectra());
    std::ifstream in(file_path_, std::ios::in | std::ios::binary);
    if (!in) throw Exception::FileNotReadable(SRC, __LINE__, "<unknown>", file_path_);
    auto parseError = [&](const std::string& message) {
      return Exception::ParseError(SRC, __LINE__, "<unknown>", file_path_,
                                   message + " (spectrum '" + index_reader_.getSpectrumNativeId(id) + "')");
    };

    // The header (everything before the first spectrum, with the spectrum list's start tag)
    // carries what the element refers to: parameter groups, instrument, processing, sources.
    if (header_.empty())
    {
      constexpr std::uint64_t max_header = 256ull << 20;
      const std::uint64_t first = index_reader_.getSpectrumOffset(0);
      if (first > max_header) throw parseError("The header before the first spectrum is too long");
      header_ = readRange(in, 0, static_cast<std::size_t>(first));
      if (header_.size() != first) throw parseError("The file ends before its first spectrum");
    }

    // The element: from its start tag to its end tag (array text holds no '<').
    const std::uint64_t offset = index_reader_.getSpectrumOffset(id);
    std::string element;
    std::size_t end = std::string::npos;
    for (std::size_t chunk = 64 << 10; end == std::string::npos; chunk *= 2)
    {
      const std::size_t before = element.size();
      element += readRange(in, offset + before, chunk);
      if (element.size() == before) throw parseError("The file ends inside the element");
      end = element.find("</spectrum>", before >= 10 ? before - 10 : 0);
    }
    element.resize(end + std::string("</spectrum>").size());

    std::string document = header_;
    document += element;
    document += "\n</spectrumList></run></mzML>";
    if (header_.find("<indexedmzML") != std::string::npos) document += "</indexedmzML>";
    document += "\n";

    ReaderMap map;
    DocumentReader reader;
    reader.read(file_path_, document, map);
    if (map.getNrSpectra() != 1) throw parseError("The element does not hold one spectrum");
    if (map.getSpectrum(0).getNativeID() != index_reader_.getSpectrumNativeId(id))
      throw parseError("The index points at another spectrum ('" + map.getSpectrum(0).getNativeID() + "')");
    return map.getSpectrum(0);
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
