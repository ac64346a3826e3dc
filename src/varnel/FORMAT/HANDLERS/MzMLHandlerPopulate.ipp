// Decoding of pooled binary arrays into peaks and data arrays. Included by MzMLHandler.cpp only.

namespace Varnel::Internal
{
  namespace MzMLPopulate
  {
    using BinaryData = MzMLHandlerHelper::BinaryData;

    // The record's enumerations compared by their stored numbers (0 means "not given").
    inline bool isFloat(const BinaryData& d) { return static_cast<int>(d.data_type) == 1; }
    inline bool isInteger(const BinaryData& d) { return static_cast<int>(d.data_type) == 2; }
    inline bool isString(const BinaryData& d) { return static_cast<int>(d.data_type) == 3; }
    inline bool is64Bit(const BinaryData& d) { return static_cast<int>(d.precision) == 2; }

    inline String count(std::uint64_t n) { return String::number(static_cast<unsigned long long>(n)); }

    inline bool isMainArray(const BinaryData& d, const char* position_name)
    {
      const String& name = d.meta.getName();
      return name == position_name || name == "intensity array";
    }

    /// Number of values decoded into the floating-point sequence selected by `is64`.
    inline std::size_t floatCount(const BinaryData& d, bool is64)
    {
      return is64 ? d.floats_64.size() : d.floats_32.size();
    }

    inline double floatAt(const BinaryData& d, bool is64, std::size_t i)
    {
      return is64 ? d.floats_64[i] : static_cast<double>(d.floats_32[i]);
    }

    inline std::size_t valueCount(const BinaryData& d)
    {
      if (isString(d)) return d.decoded_char.size();
      if (isInteger(d)) return is64Bit(d) ? d.ints_64.size() : d.ints_32.size();
      return is64Bit(d) ? d.floats_64.size() : d.floats_32.size();
    }

    inline void copyMetaValues(const MetaInfoInterface& from, MetaInfoInterface& to)
    {
      std::vector<unsigned> keys;
      from.getKeys(keys);
      for (unsigned key : keys) to.setMetaValue(key, from.getMetaValue(key));
    }

    /// Range filters keep lower <= value < upper.
    inline bool inHalfOpen(const DInterval<1>& range, double value)
    {
      return range.lowerCorner()[0] <= value && value < range.upperCorner()[0];
    }

    /// An extra array that names no data type (and no numpress kind, which implies one) cannot be
    /// read; it adds nothing rather than failing the spectrum and its whole pool.
    inline bool isUntypedExtra(const BinaryData& d, const char* position_name)
    {
      return !isMainArray(d, position_name) && d.data_type == BinaryData::DT_NONE &&
             d.np_compression == MSNumpressCoder::NONE && !d.base64.empty();
    }

    /// A summary term of the spectrum set to `value` in the unit it was read with; only terms the
    /// file gave are touched, none is added.
    inline void resetSummary(MetaInfoInterface& spectrum, const char* key, std::optional<double> value)
    {
      if (!spectrum.metaValueExists(key)) return;
      if (!value)
      {
        spectrum.removeMetaValue(key);
        return;
      }
      DataValue updated(*value);
      updated.setUnit(spectrum.getMetaValue(key).getUnit());
      spectrum.setMetaValue(key, updated);
    }

    /// The summary terms read from the file describe all of its peaks; once a range filter has
    /// removed some, they are taken from the peaks that are left, so that what is written stays
    /// true. Without peaks there is no m/z to give: those terms go, the total becomes 0.
    template <typename SpectrumT>
    void refreshPeakSummary(SpectrumT& spectrum)
    {
      std::optional<double> lowest, highest, base_mz, base_intensity;
      double total = 0;
      for (const auto& peak : spectrum)
      {
        const double mz = peak.getMz(), intensity = peak.getIntensity();
        if (!lowest || mz < *lowest) lowest = mz;
        if (!highest || mz > *highest) highest = mz;
        if (!base_intensity || intensity > *base_intensity) base_intensity = intensity, base_mz = mz;
        total += intensity;
      }
      resetSummary(spectrum, "lowest observed m/z", lowest);
      resetSummary(spectrum, "highest observed m/z", highest);
      resetSummary(spectrum, "base peak m/z", base_mz);
      resetSummary(spectrum, "base peak intensity", base_intensity);
      resetSummary(spectrum, "total ion current", total);
    }

    /// Appends one empty data array per extra record (in record order) with its description.
    template <typename ContainerT>
    void addExtraArrays(const std::vector<BinaryData>& records, const char* position_name, ContainerT& container)
    {
      for (const BinaryData& record : records)
      {
        if (isMainArray(record, position_name)) continue;
        // Reserve by what was decoded, never by the length the file claims.
        const std::size_t reserve = std::min<std::uint64_t>(record.size, valueCount(record));
        if (isString(record))
        {
          auto& arrays = container.getStringArrays();
          arrays.resize(arrays.size() + 1);
          arrays.back().reserve(std::min(record.decoded_char.size(), reserve));
          static_cast<MetaInfoDescription&>(arrays.back()) = record.meta;
        }
        else if (isInteger(record))
        {
          auto& arrays = container.getIntegerArrays();
          arrays.resize(arrays.size() + 1);
          arrays.back().reserve(reserve);
          static_cast<MetaInfoDescription&>(arrays.back()) = record.meta;
          arrays.back().setBitWidth(is64Bit(record) ? 64 : 32);
        }
        else if (isFloat(record))
        {
          auto& arrays = container.getFloatArrays();
          arrays.resize(arrays.size() + 1);
          arrays.back().reserve(reserve);
          static_cast<MetaInfoDescription&>(arrays.back()) = record.meta;
        }
      }
    }

    /// Appends the values at `index` of every extra record to the container's data arrays. The
    /// arrays of each kind were appended by addExtraArrays starting at the given offsets.
    template <typename ContainerT>
    void addExtraValues(const std::vector<BinaryData>& records, const char* position_name, std::size_t index,
                        std::size_t float_offset, std::size_t int_offset, std::size_t string_offset,
                        ContainerT& container)
    {
      std::size_t float_counter = float_offset, int_counter = int_offset, string_counter = string_offset;
      for (const BinaryData& record : records)
      {
        if (isMainArray(record, position_name)) continue;
        // Every value access checks the sequence actually decoded: `size` comes from the file.
        if (isString(record))
        {
          if (index < record.decoded_char.size())
          {
            container.getStringArrays()[string_counter].push_back(record.decoded_char[index]);
          }
          ++string_counter;
        }
        else if (isInteger(record))
        {
          if (index < record.size)
          {
            if (is64Bit(record))
            {
              if (index < record.ints_64.size())
              {
                container.getIntegerArrays()[int_counter].push_back(record.ints_64[index]);
              }
            }
            else if (index < record.ints_32.size())
            {
              container.getIntegerArrays()[int_counter].push_back(record.ints_32[index]);
            }
          }
          ++int_counter;
        }
        else if (isFloat(record))
        {
          if (index < record.size)
          {
            if (is64Bit(record))
            {
              if (index < record.floats_64.size())
              {
                container.getFloatArrays()[float_counter].push_back(static_cast<float>(record.floats_64[index]));
              }
            }
            else if (index < record.floats_32.size())
            {
              container.getFloatArrays()[float_counter].push_back(record.floats_32[index]);
            }
          }
          ++float_counter;
        }
      }
    }

    /// Extra arrays that name no data type are emptied before decoding, each with a warning
    /// (`warn` gets the array's name).
    template <typename Warn>
    void skipUntypedExtras(std::vector<BinaryData>& records, const char* position_name, Warn warn)
    {
      for (BinaryData& record : records)
      {
        if (!isUntypedExtra(record, position_name)) continue;
        warn(record.meta.getName());
        record.base64.clear();
      }
    }

    /// The number of peaks of spectrum `id`: its m/z and intensity arrays must be floating-point
    /// and hold as many values as each other (`fail` raises otherwise); a defaultArrayLength that
    /// differs from them is corrected, with warnings.
    template <typename Warn, typename Fail>
    std::size_t peakCount(const BinaryData& mz_data, bool mz_64, const BinaryData& int_data, bool int_64,
                          std::uint64_t& default_arr_length, const String& id, Warn warn, Fail fail)
    {
      if (!mz_data.ints_32.empty() || !mz_data.ints_64.empty())
      {
        fail("Encoding m/z array as integer is not allowed!");
      }
      if (!int_data.ints_32.empty() || !int_data.ints_64.empty())
      {
        fail("Encoding intensity array as integer is not allowed!");
      }

      const std::uint64_t mz_size = floatCount(mz_data, mz_64);
      const std::uint64_t int_size = floatCount(int_data, int_64);
      if (mz_size != int_size)
      {
        fail("The length of m/z and integer values of spectrum '" + id + "' differ (mz-size: " + count(mz_size) +
             ", int-size: " + count(int_size) + "! Not reading spectrum!");
      }
      bool repair = false;
      if (mz_size != default_arr_length)
      {
        warn("The m/z array of spectrum '" + id + "' has the size " + count(mz_size) + ", but it should have size " +
             count(default_arr_length) + " (defaultArrayLength).");
        repair = true;
      }
      if (int_size != default_arr_length)
      {
        warn("The intensity array of spectrum '" + id + "' has the size " + count(int_size) +
             ", but it should have size " + count(default_arr_length) + " (defaultArrayLength).");
        repair = true;
      }
      if (repair)
      {
        default_arr_length = int_size;
        warn("Fixing faulty defaultArrayLength to " + count(default_arr_length) + ".");
      }
      // From here on the length equals the number of decoded m/z and intensity values.
      return static_cast<std::size_t>(default_arr_length);
    }

    /// Where each kind of extra data array of an item begins, before the item's own are added.
    struct ExtraOffsets
    {
      std::size_t floats = 0, ints = 0, strings = 0;
    };

    template <typename ContainerT>
    ExtraOffsets extraOffsets(const ContainerT& container)
    {
      return {container.getFloatArrays().size(), container.getIntegerArrays().size(),
              container.getStringArrays().size()};
    }

    /// The two main arrays of a spectrum and the options that select its peaks.
    struct PeakSource
    {
      const std::vector<BinaryData>& records;
      const BinaryData& mz;
      bool mz_64;
      const BinaryData& intensity;
      bool int_64;
      ExtraOffsets extras;
    };

    /// Fills `spectrum` with `length` peaks, keeping those in the options' m/z and intensity
    /// ranges, with the values of the extra arrays beside them.
    template <typename SpectrumT>
    void fillPeaks(const PeakSource& source, std::size_t length, const PeakFileOptions& options, SpectrumT& spectrum)
    {
      const bool has_extra = source.records.size() > 2;
      const bool mz_range = options.hasMZRange();
      const bool int_range = options.hasIntensityRange();
      if (!has_extra && source.mz_64 && !source.int_64 && !mz_range && !int_range)
      {
        // Common layout: no filters, nothing beside the two arrays.
        const double* mz = source.mz.floats_64.data();
        const float* intensity = source.intensity.floats_32.data();
        // Sized once and filled in place: this loop sees every peak of the file.
        const std::size_t first = spectrum.size();
        spectrum.resize(first + length);
        for (std::size_t i = 0; i < length; ++i)
        {
          Peak1D& peak = spectrum[first + i];
          peak.setMz(mz[i]);
          peak.setIntensity(intensity[i]);
        }
        return;
      }

      const DInterval<1>& mz_bounds = options.getMZRange();
      const DInterval<1>& int_bounds = options.getIntensityRange();
      const std::size_t first = spectrum.size();
      for (std::size_t i = 0; i < length; ++i)
      {
        const double mz = floatAt(source.mz, source.mz_64, i);
        const double intensity = floatAt(source.intensity, source.int_64, i);
        if (mz_range && !inHalfOpen(mz_bounds, mz)) continue;
        if (int_range && !inHalfOpen(int_bounds, intensity)) continue;
        Peak1D peak;
        peak.setMz(mz);
        peak.setIntensity(static_cast<float>(intensity));
        spectrum.push_back(peak);
        if (has_extra)
        {
          addExtraValues(source.records, "m/z array", i, source.extras.floats, source.extras.ints,
                         source.extras.strings, spectrum);
        }
      }
      if (spectrum.size() - first != length) refreshPeakSummary(spectrum);
    }
  }

  template <typename MapType>
  void MzMLHandler<MapType>::addSpectrumMetaData_(const std::vector<BinaryData>& input_data, std::uint64_t index,
                                                  SpectrumType& spectrum) const
  {
    MzMLPopulate::addExtraValues(input_data, "m/z array", static_cast<std::size_t>(index), 0, 0, 0, spectrum);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::populateSpectraWithData_(std::vector<BinaryData>& input_data,
                                                      std::uint64_t& default_arr_length,
                                                      const PeakFileOptions& peak_file_options,
                                                      SpectrumType& spectrum)
  {
    using namespace MzMLPopulate;

    skipUntypedExtras(input_data, "m/z array", [&](const String& name) {
      warning(LOAD, "The binary data array '" + name + "' of spectrum '" + spectrum.getNativeID() +
                      "' names no data type and is not read.");
    });
    MzMLHandlerHelper::decodeBase64Arrays(input_data, peak_file_options.getSkipXMLChecks());

    bool mz_64 = true, int_64 = true;
    int mz_index = -1, int_index = -1;
    MzMLHandlerHelper::computeDataProperties_(input_data, mz_64, mz_index, "m/z array");
    MzMLHandlerHelper::computeDataProperties_(input_data, int_64, int_index, "intensity array");

    if (mz_index == -1 || int_index == -1)
    {
      if (default_arr_length != 0)
      {
        warning(LOAD, "The m/z or intensity array of spectrum '" + spectrum.getNativeID() +
                        "' is missing and default_arr_length is " + count(default_arr_length) + ".");
      }
      return;
    }

    const BinaryData& mz_data = input_data[static_cast<std::size_t>(mz_index)];
    const BinaryData& int_data = input_data[static_cast<std::size_t>(int_index)];
    const auto warn = [&](const String& message) { warning(LOAD, message); };
    const auto fail = [&](const String& message) { fatalError(LOAD, message); };
    const std::size_t length =
      peakCount(mz_data, mz_64, int_data, int_64, default_arr_length, spectrum.getNativeID(), warn, fail);

    const ExtraOffsets offsets = extraOffsets(spectrum);
    if (input_data.size() > 2) addExtraArrays(input_data, "m/z array", spectrum);

    copyMetaValues(mz_data.meta, spectrum);
    copyMetaValues(int_data.meta, spectrum);
    spectrum.setPeakArrayProcessing(0, mz_data.meta.getDataProcessing());
    spectrum.setPeakArrayProcessing(1, int_data.meta.getDataProcessing());

    spectrum.reserve(length);
    fillPeaks(PeakSource{input_data, mz_data, mz_64, int_data, int_64, offsets}, length, peak_file_options, spectrum);
  }

  template <typename MapType>
  void MzMLHandler<MapType>::populateChromatogramsWithData_(std::vector<BinaryData>& input_data,
                                                            std::uint64_t& default_arr_length,
                                                            const PeakFileOptions& peak_file_options,
                                                            ChromatogramType& chromatogram)
  {
    using namespace MzMLPopulate;

    for (BinaryData& record : input_data)
    {
      if (!isUntypedExtra(record, "time array")) continue;
      warning(LOAD, "The binary data array '" + record.meta.getName() + "' of chromatogram '" + chromatogram.getNativeID() +
                      "' names no data type and is not read.");
      record.base64.clear();
    }
    MzMLHandlerHelper::decodeBase64Arrays(input_data, peak_file_options.getSkipXMLChecks());

    bool time_64 = true, int_64 = true;
    int time_index = -1, int_index = -1;
    MzMLHandlerHelper::computeDataProperties_(input_data, time_64, time_index, "time array");
    MzMLHandlerHelper::computeDataProperties_(input_data, int_64, int_index, "intensity array");

    if (time_index == -1 || int_index == -1)
    {
      if (default_arr_length != 0)
      {
        warning(LOAD, "The m/z or intensity array of chromatogram '" + chromatogram.getNativeID() +
                        "' is missing and default_arr_length is " + count(default_arr_length) + ".");
      }
      return;
    }

    const BinaryData& time_data = input_data[static_cast<std::size_t>(time_index)];
    const BinaryData& int_data = input_data[static_cast<std::size_t>(int_index)];
    const std::uint64_t time_size = floatCount(time_data, time_64);
    const std::uint64_t int_size = floatCount(int_data, int_64);
    if (time_size != default_arr_length)
    {
      warning(LOAD, "The base64-decoded rt array of chromatogram '" + chromatogram.getNativeID() +
                      "' has the size " + count(time_size) + ", but it should have size " +
                      count(default_arr_length) + " (defaultArrayLength).");
    }
    if (int_size != default_arr_length)
    {
      warning(LOAD, "The base64-decoded intensity array of chromatogram '" + chromatogram.getNativeID() +
                      "' has the size " + count(int_size) + ", but it should have size " +
                      count(default_arr_length) + " (defaultArrayLength).");
    }
    // The length stays as the file says (it is written back), but only decoded values are read.
    const std::size_t length =
      static_cast<std::size_t>(std::min({default_arr_length, time_size, int_size}));

    const bool has_extra = input_data.size() > 2;
    const std::size_t float_offset = chromatogram.getFloatArrays().size();
    const std::size_t int_offset = chromatogram.getIntegerArrays().size();
    const std::size_t string_offset = chromatogram.getStringArrays().size();
    if (has_extra) addExtraArrays(input_data, "time array", chromatogram);

    copyMetaValues(time_data.meta, chromatogram);
    copyMetaValues(int_data.meta, chromatogram);
    chromatogram.setPeakArrayProcessing(0, time_data.meta.getDataProcessing());
    chromatogram.setPeakArrayProcessing(1, int_data.meta.getDataProcessing());

    chromatogram.reserve(length);
    const bool rt_range = peak_file_options.hasRTRange();
    const bool int_range = peak_file_options.hasIntensityRange();
    const DInterval<1>& rt_bounds = peak_file_options.getRTRange();
    const DInterval<1>& int_bounds = peak_file_options.getIntensityRange();
    for (std::size_t i = 0; i < length; ++i)
    {
      const double rt = floatAt(time_data, time_64, i);
      const double intensity = floatAt(int_data, int_64, i);
      if (rt_range && !inHalfOpen(rt_bounds, rt)) continue;
      if (int_range && !inHalfOpen(int_bounds, intensity)) continue;
      ChromatogramPeak peak;
      peak.setRetentionTime(rt);
      peak.setIntensity(intensity);
      chromatogram.push_back(peak);
      if (has_extra)
      {
        addExtraValues(input_data, "time array", i, float_offset, int_offset, string_offset, chromatogram);
      }
    }
  }
}
