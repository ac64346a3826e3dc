/*
 * Walks two experiments in parallel and collects one text line per difference instead of stopping
 * at the first. The call operator handles run data first, then spectra, then chromatograms, and
 * each step hands its fields to a few small comparison helpers. Those helpers append to a shared
 * list and put the current path in front, so the path must be set before an element is compared.
 * Lists are walked by index up to the shorter length. Because path and list are members, one
 * object can't serve two threads at once.
 */
#pragma once
// Field-by-field comparison of two experiments over what an mzML round trip carries, with a
// readable path for every difference. Peak values are compared bit for bit (or after narrowing
// to 32 bits, or within a relative tolerance for numpress); metadata numbers, which the writer
// prints with 15 significant digits, within 1e-12 relative.

#include "ExperimentGenerator.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace Varnel::Test
{
  // How strictly peak values are compared, chosen separately for position and intensity. The
  // default demands identical bits.
  struct PeakPrecision
  {
    enum Kind
    {
      Exact,     // bit-exact doubles
      Float32,   // equal after narrowing both to float
      Tolerance  // relative error within `relative`
    };
    // Also governs the time values of chromatogram peaks.
    Kind mz = Exact;
    Kind intensity = Exact;
    // Read only for Tolerance. Left at 0.0, that kind accepts just numerically equal values.
    double relative = 0.0;
  };

  class ExperimentDiff
  {
  public:
    explicit ExperimentDiff(PeakPrecision precision = {}) : precision_(precision) {}

    /// Differences between `expected` (what was stored) and `actual` (what was read back).
    std::vector<std::string> operator()(const Experiment& expected, const Experiment& actual)
    {
      // Makes the object reusable: a second call starts with an empty list.
      diffs_.clear();
      // Has to come first, since it replaces a path left over from an earlier call.
      run_(expected, actual);
      same_("spectrum count", expected.size(), actual.size());
      // With 3 spectra stored and 2 read, the count is reported once and spectra 0 and 1 are still
      // compared.
      for (std::size_t i = 0; i < std::min(expected.size(), actual.size()); ++i)
      {
        path_ = "spectrum " + std::to_string(i) + " ";
        spectrum_(expected[i], actual[i]);
      }
      same_("chromatogram count", expected.getNrChromatograms(), actual.getNrChromatograms());
      for (std::size_t i = 0; i < std::min(expected.getNrChromatograms(), actual.getNrChromatograms()); ++i)
      {
        path_ = "chromatogram " + std::to_string(i) + " ";
        chromatogram_(expected.getChromatogram(i), actual.getChromatogram(i));
      }
      // Returns a copy, so a later call doesn't change a result already handed out.
      return diffs_;
    }

  private:
    template <typename T>
    static std::string show(const T& v)
    {
      std::ostringstream os;
      // 17 significant digits tell any two different doubles apart, so a mismatch in the last bit
      // stays visible in the message; 0.1 prints as 0.10000000000000001.
      os.precision(17);
      os << v;
      return os.str();
    }
    // Preferred over the template for a DataValue, which is shown through its own text form.
    static std::string show(const DataValue& v) { return v.toString(); }

    template <typename T>
    void same_(const std::string& what, const T& e, const T& a)
    {
      // Needs only operator== of the type. NaN would never match itself here, so floating-point
      // metadata goes through near_.
      if (!(e == a)) diffs_.push_back(path_ + what + ": stored " + show(e) + ", read " + show(a));
    }

    // Compares metadata numbers relative to the larger magnitude: around 500 a deviation of 5e-10
    // passes. Against a zero only zero matches, because the allowance shrinks along with the other
    // value.
    void near_(const std::string& what, double e, double a)
    {
      // The equality test comes first because two equal infinities subtract to NaN, which would
      // fail the tolerance. Two NaNs count as equal.
      const bool ok = e == a || (std::isnan(e) && std::isnan(a)) ||
                      std::fabs(e - a) <= 1e-12 * std::max(std::fabs(e), std::fabs(a));
      if (!ok) diffs_.push_back(path_ + what + ": stored " + show(e) + ", read " + show(a));
    }

    void value_(const std::string& what, double e, double a, PeakPrecision::Kind kind)
    {
      // Stays false for a kind that no case handles, so such a value is reported rather than
      // passed.
      bool ok = false;
      switch (kind)
      {
        // Comparing bytes separates 0.0 from -0.0 and lets NaNs with identical bits match, both
        // unlike ==.
        case PeakPrecision::Exact: ok = std::memcmp(&e, &a, sizeof e) == 0; break;
        // 16777217 and 16777216 match here, as both narrow to the same float.
        case PeakPrecision::Float32: ok = static_cast<float>(e) == static_cast<float>(a); break;
        case PeakPrecision::Tolerance:
          // The scale never drops below 1, so small values get an absolute allowance: with
          // `relative` at 0.001, 500 may be off by 0.5 and 0.01 by 0.001. A NaN on either side
          // fails the test and is reported.
          ok = std::fabs(e - a) <= precision_.relative * std::max(1.0, std::fabs(e));
          break;
      }
      if (!ok) diffs_.push_back(path_ + what + ": stored " + show(e) + ", read " + show(a));
    }

    // Goes through the stored keys only: a key that exists just on the read side is not reported.
    void meta_(const std::string& what, const MetaInfoInterface& e, const MetaInfoInterface& a)
    {
      std::vector<String> keys;
      e.getKeys(keys);
      for (const String& k : keys)
      {
        if (!a.metaValueExists(k))
        {
          diffs_.push_back(path_ + what + " meta value '" + k + "' lost");
          // There is no read value to compare, so the lost key gives a single entry.
          continue;
        }
        const DataValue& ev = e.getMetaValue(k);
        const DataValue& av = a.getMetaValue(k);
        // The tolerance applies only when both sides hold doubles. Any other pairing, including a
        // double against another type, is left to the equality of DataValue.
        if (ev.valueType() == DataValue::DOUBLE_VALUE && av.valueType() == DataValue::DOUBLE_VALUE)
        {
          near_(what + " meta value '" + k + "'", ev.toDouble(), av.toDouble());
        }
        else
        {
          same_(what + " meta value '" + k + "'", ev, av);
        }
      }
    }

    void run_(const Experiment& e, const Experiment& a)
    {
      // Prefix for everything compared in this method.
      path_ = "run ";
      same_("sample name", e.getSample().getName(), a.getSample().getName());
      same_("sample number", e.getSample().getNumber(), a.getSample().getNumber());
      same_("contact count", e.getContacts().size(), a.getContacts().size());
      for (std::size_t i = 0; i < std::min(e.getContacts().size(), a.getContacts().size()); ++i)
      {
        const ContactPerson& ec = e.getContacts()[i];
        const ContactPerson& ac = a.getContacts()[i];
        same_("contact name", ec.getName(), ac.getName());
        same_("contact email", ec.getEmail(), ac.getEmail());
        same_("contact institution", ec.getInstitution(), ac.getInstitution());
      }
      same_("instrument name", e.getInstrument().getName(), a.getInstrument().getName());
      // Ion sources, analyzers and detectors are compared by number; of their contents only the
      // first analyzer's accuracy is looked at.
      same_("ion sources", e.getInstrument().getIonSources().size(), a.getInstrument().getIonSources().size());
      same_("mass analyzers", e.getInstrument().getMassAnalyzers().size(), a.getInstrument().getMassAnalyzers().size());
      same_("ion detectors", e.getInstrument().getIonDetectors().size(), a.getInstrument().getIonDetectors().size());
      // Guards the [0] access on both sides. If just one list is empty, the count comparison above
      // has already reported it.
      if (!e.getInstrument().getMassAnalyzers().empty() && !a.getInstrument().getMassAnalyzers().empty())
      {
        near_("analyzer accuracy", e.getInstrument().getMassAnalyzers()[0].getAccuracy(),
              a.getInstrument().getMassAnalyzers()[0].getAccuracy());
      }
      same_("date", e.getDateTime().get(), a.getDateTime().get());
      meta_("run", e, a);
    }

    // Shared by spectra and chromatograms. `full` is true for spectra; without it the comparison
    // ends after the m/z and the two isolation offsets.
    void precursor_(const std::string& what, const Precursor& e, const Precursor& a, bool full)
    {
      near_(what + " m/z", e.getMZ(), a.getMZ());
      near_(what + " isolation lower offset", e.getIsolationWindowLowerOffset(), a.getIsolationWindowLowerOffset());
      near_(what + " isolation upper offset", e.getIsolationWindowUpperOffset(), a.getIsolationWindowUpperOffset());
      if (!full) return;
      near_(what + " intensity", e.getIntensity(), a.getIntensity());
      same_(what + " charge", e.getCharge(), a.getCharge());
      // Compares how many charge states there are, not which ones.
      same_(what + " possible charges", e.getPossibleChargeStates().size(), a.getPossibleChargeStates().size());
      near_(what + " activation energy", e.getActivationEnergy(), a.getActivationEnergy());
      same_(what + " activation methods", e.getActivationMethods().size(), a.getActivationMethods().size());
      // Catches methods that differ although their number is the same. If the number differs too,
      // both entries appear.
      if (e.getActivationMethods() != a.getActivationMethods()) diffs_.push_back(path_ + what + " activation methods differ");
      meta_(what, e, a);
    }

    // Unlike a precursor compared without `full`, a product always has its meta values checked.
    void product_(const std::string& what, const Product& e, const Product& a)
    {
      near_(what + " m/z", e.getMZ(), a.getMZ());
      near_(what + " isolation lower offset", e.getIsolationWindowLowerOffset(), a.getIsolationWindowLowerOffset());
      near_(what + " isolation upper offset", e.getIsolationWindowUpperOffset(), a.getIsolationWindowUpperOffset());
      meta_(what, e, a);
    }

    // A template because spectra and chromatograms are different types offering the same array
    // accessors.
    template <typename Container>
    void arrays_(const Container& e, const Container& a)
    {
      same_("float arrays", e.getFloatArrays().size(), a.getFloatArrays().size());
      for (std::size_t k = 0; k < std::min(e.getFloatArrays().size(), a.getFloatArrays().size()); ++k)
      {
        const auto& ea = e.getFloatArrays()[k];
        const auto& aa = a.getFloatArrays()[k];
        same_("float array name", ea.getName(), aa.getName());
        same_("float array values", ea.size(), aa.size());
        // Compares the whole array at once and exactly, whatever precision is set for peaks, and
        // gives one entry however many values differ.
        if (ea.values() != aa.values()) diffs_.push_back(path_ + "float array '" + ea.getName() + "' values differ");
        meta_("float array", ea, aa);
      }
      same_("integer arrays", e.getIntegerArrays().size(), a.getIntegerArrays().size());
      for (std::size_t k = 0; k < std::min(e.getIntegerArrays().size(), a.getIntegerArrays().size()); ++k)
      {
        const auto& ea = e.getIntegerArrays()[k];
        const auto& aa = a.getIntegerArrays()[k];
        same_("integer array name", ea.getName(), aa.getName());
        // A different length also makes the vectors unequal, so it is reported here without a size
        // check of its own.
        if (ea.values() != aa.values()) diffs_.push_back(path_ + "integer array '" + ea.getName() + "' values differ");
      }
      same_("string arrays", e.getStringArrays().size(), a.getStringArrays().size());
      for (std::size_t k = 0; k < std::min(e.getStringArrays().size(), a.getStringArrays().size()); ++k)
      {
        const auto& ea = e.getStringArrays()[k];
        const auto& aa = a.getStringArrays()[k];
        same_("string array name", ea.getName(), aa.getName());
        same_("string array values", ea.size(), aa.size());
        // Strings are compared one by one, so the message can name the index and show both texts.
        for (std::size_t v = 0; v < std::min(ea.size(), aa.size()); ++v) same_("string " + std::to_string(v), ea[v], aa[v]);
      }
    }

    void spectrum_(const MSSpectrum<Peak1D>& e, const MSSpectrum<Peak1D>& a)
    {
      same_("native id", e.getNativeID(), a.getNativeID());
      same_("ms level", e.getMsLevel(), a.getMsLevel());
      near_("retention time", e.getRetentionTime(), a.getRetentionTime());
      // Cast to int so that show can stream the enum; the message then carries its numeric value.
      same_("type", int(e.getType()), int(a.getType()));
      const InstrumentSettings& ei = e.getInstrumentSettings();
      const InstrumentSettings& ai = a.getInstrumentSettings();
      same_("polarity", int(ei.getPolarity()), int(ai.getPolarity()));
      same_("scan mode", int(ei.getScanMode()), int(ai.getScanMode()));
      same_("zoom scan", ei.getZoomScan(), ai.getZoomScan());
      same_("scan windows", ei.getScanWindows().size(), ai.getScanWindows().size());
      for (std::size_t k = 0; k < std::min(ei.getScanWindows().size(), ai.getScanWindows().size()); ++k)
      {
        near_("scan window begin", ei.getScanWindows()[k].getBegin(), ai.getScanWindows()[k].getBegin());
        near_("scan window end", ei.getScanWindows()[k].getEnd(), ai.getScanWindows()[k].getEnd());
        meta_("scan window", ei.getScanWindows()[k], ai.getScanWindows()[k]);
      }
      const AcquisitionInfo& eq = e.getAcquisitionInfo();
      const AcquisitionInfo& aq = a.getAcquisitionInfo();
      same_("method of combination", eq.getMethodOfCombination(), aq.getMethodOfCombination());
      meta_("scan list", eq, aq);
      // Without acquisitions the writer still writes one scan, which reads back as one.
      if (!eq.empty()) same_("acquisitions", eq.size(), aq.size());
      // With no stored acquisitions the shorter length is 0, so the one scan read back is not
      // compared.
      for (std::size_t k = 0; k < std::min(eq.size(), aq.size()); ++k)
      {
        same_("acquisition identifier", eq[k].getIdentifier(), aq[k].getIdentifier());
        meta_("acquisition", eq[k], aq[k]);
      }
      meta_("spectrum", e, a);
      same_("precursors", e.getPrecursors().size(), a.getPrecursors().size());
      for (std::size_t k = 0; k < std::min(e.getPrecursors().size(), a.getPrecursors().size()); ++k)
        precursor_("precursor " + std::to_string(k), e.getPrecursors()[k], a.getPrecursors()[k], true);
      same_("products", e.getProducts().size(), a.getProducts().size());
      for (std::size_t k = 0; k < std::min(e.getProducts().size(), a.getProducts().size()); ++k)
        product_("product " + std::to_string(k), e.getProducts()[k], a.getProducts()[k]);
      same_("peaks", e.size(), a.size());
      // If 1000 peaks were stored and 998 read, the count gives one entry and the first 998 pairs
      // are still compared. A peak missing in the middle shifts all later pairs, which can produce
      // many entries.
      for (std::size_t k = 0; k < std::min(e.size(), a.size()); ++k)
      {
        value_("m/z of peak " + std::to_string(k), e[k].getMZ(), a[k].getMZ(), precision_.mz);
        value_("intensity of peak " + std::to_string(k), e[k].getIntensity(), a[k].getIntensity(), precision_.intensity);
      }
      // A spectrum without peaks is written without arrays.
      if (!e.empty()) arrays_(e, a);
    }

    // Follows the same pattern as a spectrum, with a single precursor and product instead of
    // lists.
    void chromatogram_(const MSChromatogram<ChromatogramPeak>& e, const MSChromatogram<ChromatogramPeak>& a)
    {
      same_("native id", e.getNativeID(), a.getNativeID());
      same_("type", int(e.getChromatogramType()), int(a.getChromatogramType()));
      // The false limits this to m/z and isolation offsets, leaving out charge, intensity,
      // activation and meta values.
      precursor_("precursor", e.getPrecursor(), a.getPrecursor(), false);
      product_("product", e.getProduct(), a.getProduct());
      same_("peaks", e.size(), a.size());
      for (std::size_t k = 0; k < std::min(e.size(), a.size()); ++k)
      {
        // Time takes the place of m/z here and uses its precision setting.
        value_("time of peak " + std::to_string(k), e[k].getRT(), a[k].getRT(), precision_.mz);
        value_("intensity of peak " + std::to_string(k), e[k].getIntensity(), a[k].getIntensity(), precision_.intensity);
      }
      // Compared even when there are no peaks, unlike for spectra.
      arrays_(e, a);
    }

    PeakPrecision precision_;
    // Prefix of each message, such as "spectrum 4 ". It ends in a space because the field name is
    // appended directly.
    std::string path_;
    // Filled in comparison order, so entries follow the order of the elements.
    std::vector<std::string> diffs_;
  };
}
