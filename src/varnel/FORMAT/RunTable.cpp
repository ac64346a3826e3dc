#include <varnel/FORMAT/RunTable.h>

#include <varnel/FORMAT/MzMLFile.h>

#include <cmath>
#include <limits>

namespace Varnel
{
  namespace
  {
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

    bool stated(const MSSpectrum<Peak1D>& spectrum, const char* key, double& value)
    {
      if (!spectrum.metaValueExists(key)) return false;
      const DataValue& v = spectrum.getMetaValue(key);
      if (v.isEmpty()) return false;
      value = v.toDouble();
      return true;
    }
  }

  void RunTable::add(const MSSpectrum<Peak1D>& spectrum, std::uint64_t position)
  {
    native_id.push_back(spectrum.getNativeID());
    index.push_back(position);
    ms_level.push_back(spectrum.getMsLevel());
    // The reader marks a spectrum without a retention time with -1.
    rt.push_back(spectrum.getRetentionTime() < 0 ? kNone : spectrum.getRetentionTime());

    // The selected ion only: an isolation window's target is not the precursor's m/z.
    const std::vector<Precursor>& precursors = spectrum.getPrecursors();
    const bool selected = !precursors.empty() && precursors.front().hasMZ();
    precursor_mz.push_back(selected ? precursors.front().getMZ() : kNone);
    charge.push_back(precursors.empty() ? 0 : precursors.front().getCharge());

    double total = 0, mz = kNone, intensity = kNone;
    const bool has_total = stated(spectrum, "total ion current", total);
    const bool has_base = stated(spectrum, "base peak m/z", mz) && stated(spectrum, "base peak intensity", intensity);
    if (!has_total || !has_base)
    {
      double sum = 0, top_mz = kNone, top = kNone;
      for (const Peak1D& p : spectrum)
      {
        sum += p.getIntensity();
        // The first of equally high peaks, as the reader's own summary takes it.
        if (std::isnan(top) || p.getIntensity() > top) top = p.getIntensity(), top_mz = p.getMZ();
      }
      if (!has_total) total = sum;
      if (!has_base) mz = top_mz, intensity = top;
    }
    tic.push_back(total);
    base_peak_mz.push_back(mz);
    base_peak_intensity.push_back(intensity);
    peaks.push_back(spectrum.size());
  }

  RunTable RunTable::read(const String& path)
  {
    RunTable table;
    RunTableConsumer consumer(table);
    MzMLFile file;
    // The run's settings and sizes are not needed: no first pass over the file.
    file.transform(path, &consumer, false, true);
    return table;
  }

  void RunTableConsumer::consumeSpectrum(SpectrumType& spectrum) { table_.add(spectrum, next_++); }
}
