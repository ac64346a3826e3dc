// Spectra, chromatograms, precursors and experiments. Python objects own C++ values; everything
// handed out (arrays, lists, dicts, the spectra of an experiment) is a copy, so no Python object
// ever points into storage that C++ may move.
#include "Binding.h"

#include <varnel/core/concept/Exception.h>

#include <varnel/FORMAT/IndexedMzMLFile.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

namespace VarnelPython
{
  namespace
  {
    using Varnel::DataValue;
    using Varnel::Precursor;

    // ---- meta values ----

    py::object toPython(const DataValue& v)
    {
      // Each listed type but EMPTY_VALUE returns from its own case. The list cases build new
      // Python lists, so changing one later does not reach the stored value.
      switch (v.valueType())
      {
        case DataValue::STRING_VALUE: return py::str(v.toString());
        case DataValue::INT_VALUE: return py::int_(v.toInt64());
        case DataValue::DOUBLE_VALUE: return py::float_(v.toDouble());
        case DataValue::STRING_LIST: return py::cast(v.toStringList());
        case DataValue::INT_LIST: return py::cast(v.toIntList());
        case DataValue::DOUBLE_LIST: return py::cast(v.toDoubleList());
        case DataValue::EMPTY_VALUE: break;
      }
      // Reached by an empty value. fromPython turns None back into an empty DataValue, so a dict
      // from metaToDict can be assigned again without losing the name.
      return py::none();
    }

    // Python ints and the numpy integer scalars (anything with __index__, bool included).
    bool isInteger(const py::handle& v) { return PyIndex_Check(v.ptr()) && !py::isinstance<py::sequence>(v); }
    // Wider than isInteger, and true for integers as well, so callers test isInteger first. The
    // __float__ branch admits number objects that are not Python floats, such as numpy's float32
    // scalars; sequences are kept out of it because a numpy array also has __float__.
    bool isNumber(const py::handle& v)
    {
      return isInteger(v) || py::isinstance<py::float_>(v) ||
             (PyNumber_Check(v.ptr()) && !py::isinstance<py::sequence>(v) && py::hasattr(v, "__float__"));
    }
    // PyNumber_Index returns a new reference, so it is stolen here; borrowing it would leak one
    // object per call. The cast throws when the integer does not fit a long long.
    long long asInteger(const py::handle& v) { return py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr())).cast<long long>(); }

    // Converts one meta value; `name` serves the error messages. The order of the tests decides
    // the type: str comes before the sequences because a str is one too, and integers come before
    // numbers, or 3 would be stored as 3.0.
    DataValue fromPython(const py::handle& v, const std::string& name)
    {
      if (v.is_none()) return DataValue();
      if (py::isinstance<py::str>(v)) return DataValue(v.cast<std::string>());
      // A bool has __index__ and so ends up here: True is stored as the integer 1.
      if (isInteger(v)) return DataValue(asInteger(v));
      if (isNumber(v)) return DataValue(py::float_(py::reinterpret_borrow<py::object>(v)).cast<double>());
      // bytes is a sequence of ints and would otherwise be stored as a list of numbers; shut out
      // here, it falls through to the TypeError at the end.
      if (py::isinstance<py::sequence>(v) && !py::isinstance<py::bytes>(v))
      {
        const py::sequence seq = py::reinterpret_borrow<py::sequence>(v);
        // One pass finds out which list types fit the whole sequence. An empty sequence leaves the
        // three flags true and so becomes an empty integer list, whatever its type was before.
        bool all_int = true, all_number = true, all_str = true;
        for (const py::handle item : seq)
        {
          all_int = all_int && isInteger(item);
          all_number = all_number && isNumber(item);
          all_str = all_str && py::isinstance<py::str>(item);
        }
        // The narrowest type is tried first: [1, 2] becomes an integer list, [1, 2.5] fails
        // all_int and becomes a list of doubles, and [1, "a"] fails the three tests and raises
        // TypeError.
        if (all_int)
        {
          Varnel::IntList list;
          for (const py::handle item : seq)
          {
            // Read as 64 bits first, so that the range test sees the true value: 2147483647 passes
            // and 2147483648 raises ValueError. A single integer outside a list is not held to
            // this limit.
            const long long value = asInteger(item);
            if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
              throw py::value_error("meta value '" + name + "': list integers must fit 32 bits");
            list.push_back(static_cast<int>(value));
          }
          return DataValue(list);
        }
        // Integers in a mixed list are widened by Python's own float conversion.
        if (all_number)
        {
          Varnel::DoubleList list;
          for (const py::handle item : seq) list.push_back(py::float_(py::reinterpret_borrow<py::object>(item)).cast<double>());
          return DataValue(list);
        }
        if (all_str)
        {
          Varnel::StringList list;
          for (const py::handle item : seq) list.emplace_back(item.cast<std::string>());
          return DataValue(list);
        }
      }
      // Also reached by values that are neither numbers nor sequences, such as a dict, and by
      // lists that mix str with numbers.
      throw py::type_error("meta value '" + name +
                           "' must be None, int, float, str or a list of ints, floats or strs");
    }
  }

  // Fetches the names first and then looks each one up. The dict is built from converted copies,
  // so changing it has no effect on `meta` until it is handed to setMetaFromDict.
  py::dict metaToDict(const Varnel::MetaInfoInterface& meta)
  {
    py::dict d;
    std::vector<Varnel::String> keys;
    meta.getKeys(keys);
    for (const Varnel::String& k : keys) d[py::str(k)] = toPython(meta.getMetaValue(k));
    return d;
  }

  // This replaces and does not merge: names missing from `values` are gone afterwards, and an
  // empty dict clears the record.
  void setMetaFromDict(Varnel::MetaInfoInterface& meta, const py::handle& values)
  {
    if (!py::isinstance<py::dict>(values)) wrongType("meta", "a dict of str to values", values);
    // Convert everything first: a bad value leaves the record as it was.
    std::vector<std::pair<std::string, DataValue>> converted;
    // Borrowed, since the caller keeps its reference. Nothing in this loop touches `meta`, so a
    // name that is no str, or a value fromPython refuses, leaves it unchanged.
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(values))
    {
      if (!py::isinstance<py::str>(key)) throw py::type_error("meta names must be str");
      const std::string name = key.cast<std::string>();
      converted.emplace_back(name, fromPython(value, name));
    }
    // From here on no Python value is converted, so the old values are dropped after the new ones
    // are known to be acceptable.
    meta.clearMetaInfo();
    for (const auto& [name, value] : converted) meta.setMetaValue(name, value);
  }

  namespace
  {
    /// A copy of the bound C++ object `value`, or TypeError naming the parameter.
    template<typename T>
    T itemOf(const py::handle& value, const char* name, const char* expected)
    {
      // isinstance also admits Python subclasses of the bound class. wrongType does not return, so
      // the cast below has a matching object.
      if (!py::isinstance<T>(value)) wrongType(name, expected, value);
      // The cast gives a reference into the Python object, and returning by value copies from it.
      // What the caller stores is thus independent of later changes made in Python.
      return value.cast<const T&>();
    }

    // Copies the items of an iterable, generators included, into a vector; an empty one gives an
    // empty vector. The vector is complete before the caller assigns it, so one wrong item leaves
    // the target as it was.
    template<typename T>
    std::vector<T> listOf(const py::handle& values, const char* name, const char* expected)
    {
      // A str is iterable too. Without this test the message would complain about its first
      // character instead of the argument itself.
      if (py::isinstance<py::str>(values) || !py::isinstance<py::iterable>(values)) wrongType(name, expected, values);
      std::vector<T> list;
      for (const py::handle v : values) list.push_back(itemOf<T>(v, name, expected));
      return list;
    }
  }

  // With 5 items, -1 becomes 4 and -5 becomes 0, while -6 becomes -1 and raises, as 5 does. With
  // no items, any index raises.
  std::size_t checkedIndex(long long index, std::size_t size)
  {
    // The size is made signed before the arithmetic; mixed with an unsigned size, a negative index
    // would wrap to a huge position. The message below reports the index as the caller gave it,
    // not the shifted one.
    const long long n = static_cast<long long>(size);
    const long long i = index < 0 ? index + n : index;
    if (i < 0 || i >= n) throw py::index_error("index " + std::to_string(index) + " out of range for " + std::to_string(size) + " items");
    return static_cast<std::size_t>(i);
  }

  // `item` is called with positions below `size` and before this function returns, so a callback
  // may capture the container by reference and index it without a check of its own.
  py::object itemOrSlice(const py::handle& index, std::size_t size, const std::function<py::object(std::size_t)>& item)
  {
    if (py::isinstance<py::slice>(index))
    {
      // compute clips the slice to `size` as Python does, so an end past the last item is no
      // error. For 5 items, [::-2] gives start 4, step -2 and length 3, hence positions 4, 2 and
      // 0.
      py::ssize_t start = 0, stop = 0, step = 0, length = 0;
      // It returns false with a Python error already set, for instance for a step of 0; throwing
      // error_already_set passes that error on.
      if (!py::reinterpret_borrow<py::slice>(index).compute(static_cast<py::ssize_t>(size), &start, &stop, &step, &length))
        throw py::error_already_set();
      py::list items;
      // Counting up to `length` instead of comparing with `stop` works for both directions of the
      // step.
      for (py::ssize_t i = 0; i < length; ++i) items.append(item(static_cast<std::size_t>(start + i * step)));
      return std::move(items);
    }
    // A bool has __index__ as well, so it is refused by name; otherwise True would quietly pick
    // item 1.
    if (!PyIndex_Check(index.ptr()) || PyBool_Check(index.ptr())) wrongType("index", "an int or a slice", index);
    return item(checkedIndex(intArgument(index, "index"), size));
  }

  namespace
  {
    // ---- peaks and data arrays, alike for spectra and chromatograms ----

    using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

    // Fills a new array that owns its memory, so it stays valid when the peaks change. `get` picks
    // the coordinate: m/z for a spectrum, retention time for a chromatogram.
    template<typename C, typename Get>
    py::array_t<double> positions(const C& c, Get get)
    {
      py::array_t<double> a(static_cast<py::ssize_t>(c.size()));
      double* out = a.mutable_data();
      for (std::size_t i = 0; i < c.size(); ++i) out[i] = get(c[i]);
      return a;
    }

    // T is chosen by the class bindings: float for spectra and double for chromatograms.
    template<typename T, typename C>
    py::array_t<T> intensities(const C& c)
    {
      py::array_t<T> a(static_cast<py::ssize_t>(c.size()));
      T* out = a.mutable_data();
      for (std::size_t i = 0; i < c.size(); ++i) out[i] = static_cast<T>(c[i].getIntensity());
      return a;
    }

    // Both arrays must be one-dimensional and equally long; two empty ones pass. A single number
    // converts to an array of zero dimensions and is refused here. `x_name` makes the message say
    // "mz" or "time".
    void checkPair(const DoubleArray& x, const DoubleArray& y, const char* x_name)
    {
      if (x.ndim() != 1 || y.ndim() != 1) throw py::value_error("peak arrays must be one-dimensional");
      if (x.size() != y.size())
      {
        throw py::value_error(std::string(x_name) + " and intensity differ in length (" + std::to_string(x.size()) +
                              " and " + std::to_string(y.size()) + ")");
      }
    }

    // Replaces the peaks in the order given; nothing is sorted here. `set` writes the coordinate
    // into a peak, which lets spectra and chromatograms share the loop.
    template<typename C, typename Set>
    void setPeaks(C& c, const DoubleArray& x, const DoubleArray& y, const char* x_name, Set set)
    {
      // Must come before clear(): a mismatched pair then raises while the old peaks are still
      // there.
      checkPair(x, y, x_name);
      c.clear();
      c.reserve(static_cast<std::size_t>(x.size()));
      // The c_style flag of DoubleArray guarantees contiguous values, so stepping a plain pointer
      // is valid even when the caller passed a strided view such as a[::2].
      const double* px = x.data();
      const double* py_ = y.data();
      for (py::ssize_t i = 0; i < x.size(); ++i)
      {
        typename C::PeakType peak;
        set(peak, px[i]);
        // Cast to the peak type's own intensity type, which may be narrower than the double that
        // came in.
        peak.setIntensity(static_cast<typename C::PeakType::IntensityType>(py_[i]));
        c.push_back(peak);
      }
    }

    // Collects the three kinds of array into one dict: float, then integer, then string. Should
    // two kinds hold the same name, the later one wins. setArray avoids that by removing the name
    // from the three kinds before it adds an array.
    template<typename C>
    py::dict arraysOf(const C& c)
    {
      // The numpy arrays below are made from a count and a pointer without a base object, in which
      // case pybind11 copies the values; they do not refer to the memory of `c`.
      py::dict d;
      for (const auto& a : c.getFloatArrays())
        d[py::str(a.getName())] = py::array_t<float>(static_cast<py::ssize_t>(a.size()), a.data());
      for (const auto& a : c.getIntegerArrays())
        d[py::str(a.getName())] = py::array_t<std::int64_t>(static_cast<py::ssize_t>(a.size()), a.data());
      for (const auto& a : c.getStringArrays())
      {
        // Strings are handed out as a plain list, the form that setArray accepts back for them.
        py::list l;
        for (const auto& s : a) l.append(py::str(s));
        d[py::str(a.getName())] = l;
      }
      return d;
    }

    // Erases each array of that name, duplicates included, and tells from the change in size
    // whether there was one.
    template<typename Arrays>
    bool eraseNamed(Arrays& arrays, const std::string& name)
    {
      const auto before = arrays.size();
      arrays.erase(std::remove_if(arrays.begin(), arrays.end(), [&](const auto& a) { return a.getName() == name; }),
                   arrays.end());
      return arrays.size() != before;
    }

    // The three calls are made separately and combined afterwards. Chained with ||, a hit among
    // the float arrays would skip the other kinds and leave an array of the same name behind.
    template<typename C>
    bool removeArray(C& c, const std::string& name)
    {
      const bool f = eraseNamed(c.getFloatArrays(), name);
      const bool i = eraseNamed(c.getIntegerArrays(), name);
      const bool s = eraseNamed(c.getStringArrays(), name);
      return f || i || s;
    }

    // Chooses the kind of array from the values: str, integer or float. Each branch builds the new
    // array, checks it with `named`, and then removes the old one, so a refusal leaves `c` as it
    // was. A replacement may change the kind and goes to the end of its list.
    template<typename C>
    void setArray(C& c, const std::string& name, const py::handle& values)
    {
      // Takes the array by value, names it and hands it back, or raises when its length differs
      // from the number of peaks. The peaks must therefore be set before the arrays.
      const auto named = [&](auto array) {
        array.setName(name);
        if (array.size() != c.size())
        {
          throw py::value_error("array '" + name + "' has " + std::to_string(array.size()) + " values for " +
                                std::to_string(c.size()) + " peaks");
        }
        return array;
      };
      // The first item decides for the string branch, and the length test before it keeps an empty
      // list from being indexed. An empty list goes on to numpy, which makes it a float array of
      // length 0; that fits an object without peaks.
      if (py::isinstance<py::sequence>(values) && !py::isinstance<py::array>(values) && py::len(values) > 0 &&
          py::isinstance<py::str>(values[py::int_(0)]))
      {
        typename C::StringDataArray a;
        for (const py::handle item : values)
        {
          // Items after the first are checked one by one: ["a", 1] raises here instead of being
          // stored in part.
          if (!py::isinstance<py::str>(item)) throw py::type_error("array '" + name + "' mixes str with other values");
          a.push_back(item.cast<std::string>());
        }
        auto checked = named(std::move(a));
        removeArray(c, name);
        c.getStringArrays().push_back(std::move(checked));
        return;
      }
      const py::array arr = py::array::ensure(values);
      // ensure returns a null array, with the Python error cleared, when numpy cannot convert the
      // values, so the null test has to come before ndim().
      if (!arr || arr.ndim() != 1) throw py::type_error("array '" + name + "' must be one-dimensional numbers or a list of str");
      // numpy's one-letter kind covers the widths of a type together, so int8 and int64 take the
      // same branch.
      const char kind = arr.dtype().kind();
      // Booleans are stored as 0 and 1. Only unsigned types of 8 bytes or more can exceed int64,
      // so the others skip the search for the maximum, and so does an empty array, whose max()
      // would raise.
      if (kind == 'i' || kind == 'u' || kind == 'b')
      {
        // Integer arrays hold 64 bits: wider unsigned values are refused, not wrapped.
        if (arr.size() > 0 && kind == 'u' && arr.dtype().itemsize() >= 8 &&
            arr.attr("max")().cast<unsigned long long>() >
              static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()))
        {
          // The largest value that passes is 9223372036854775807; a uint64 array holding
          // 9223372036854775808 is refused.
          throw py::value_error("array '" + name + "' holds integers beyond 64 bits");
        }
        // Widens narrower types and makes the values contiguous, as the pointer range in assign
        // needs.
        const auto ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(arr);
        typename C::IntegerDataArray a;
        a.assign(ints.data(), ints.data() + ints.size());
        auto checked = named(std::move(a));
        removeArray(c, name);
        c.getIntegerArrays().push_back(std::move(checked));
      }
      else if (kind == 'f')
      {
        // Extra float arrays hold 32 bits, so float64 input is rounded: 0.1 is read back as about
        // 0.100000001.
        const auto floats = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(arr);
        typename C::FloatDataArray a;
        a.assign(floats.data(), floats.data() + floats.size());
        auto checked = named(std::move(a));
        removeArray(c, name);
        c.getFloatArrays().push_back(std::move(checked));
      }
      else
      {
        // Complex numbers, Python objects and numpy's own string arrays end here; text is taken as
        // a list of str.
        throw py::type_error("array '" + name + "' must hold integers, floats or str");
      }
    }

    // Adds the arrays one after another, so those before a refused one are already in place. It is
    // called from the constructors, where an exception discards the whole object.
    template<typename C>
    void setArrays(C& c, const py::handle& arrays)
    {
      if (arrays.is_none()) return;
      if (!py::isinstance<py::dict>(arrays)) throw py::type_error("arrays must be a dict of name to values");
      for (const auto& [name, values] : py::reinterpret_borrow<py::dict>(arrays)) setArray(c, py::cast<std::string>(name), values);
    }

    // ---- precursors ----

    std::string formatDouble(double v)
    {
      // The classic locale keeps the decimal point a point whatever locale the process uses. The
      // stream's default precision gives six significant digits, 445.12345 as 445.123, so the
      // result is for messages and repr, not for values to be read back.
      std::ostringstream s;
      s.imbue(std::locale::classic());
      s << v;
      return s.str();
    }


    // The position of a name is its Precursor::ActivationMethod value, used for look-ups in both
    // directions. The order must follow the enum, and the list must cover SIZE_OF_ACTIVATIONMETHOD
    // entries, which is how far setActivation reads.
    const char* const kActivation[] = {"CID", "PSD", "PD", "SID", "BIRD", "ECD", "IMD",
                                       "SORI", "HCID", "LCID", "PHD", "ETD", "PQD"};

    // The names come in the order the library's collection gives, which need not be the order in
    // which they were assigned.
    std::vector<std::string> activationNames(const Precursor& p)
    {
      std::vector<std::string> names;
      for (Precursor::ActivationMethod m : p.getActivationMethods()) names.emplace_back(kActivation[m]);
      return names;
    }

    // Replaces the whole set: an empty list clears it, and a name given twice counts once. A bare
    // str is refused because it would be walked letter by letter.
    void setActivation(Precursor& p, const py::object& names)
    {
      if (py::isinstance<py::str>(names) || !py::isinstance<py::iterable>(names))
        wrongType("activation", "a list of method names", names);
      std::set<Precursor::ActivationMethod> methods;
      for (const py::handle item : names)
      {
        const std::string name = strArgument(item, "activation");
        // -1 marks a name not found, since 0 is a valid position ("CID"). "ETD" is found at
        // position 11; the comparison is exact, so "etd" raises ValueError.
        int found = -1;
        for (int i = 0; i < Precursor::SIZE_OF_ACTIVATIONMETHOD; ++i)
          if (name == kActivation[i]) found = i;
        if (found < 0) throw py::value_error("unknown activation method '" + name + "'");
        methods.insert(static_cast<Precursor::ActivationMethod>(found));
      }
      // Set after the names have been resolved, so an unknown one leaves the old methods in place.
      p.setActivationMethods(methods);
    }

    // The library keeps "unknown" as 0 (charge, intensity, energies) or a negative drift time;
    // Python sees None.
    template<typename T>
    std::optional<T> known(T value, bool is_known)
    {
      // The caller decides what counts as known and passes that as a flag, because the marker
      // differs: 0 for a charge, a negative number for a drift time. pybind11 turns nullopt into
      // None.
      return is_known ? std::optional<T>(value) : std::nullopt;
    }

    // None is stored as 0, which the `charge` getter reports as None again; an explicit 0 is
    // therefore read back as None too.
    void setCharge(Precursor& p, const py::object& charge)
    {
      const long long z = charge.is_none() ? 0 : intArgument(charge, "charge");
      // Tested before the cast to int, which could otherwise turn an oversized charge into a
      // different, plausible one.
      if (z < std::numeric_limits<int>::min() || z > std::numeric_limits<int>::max()) throw py::value_error("charge out of range");
      p.setCharge(static_cast<int>(z));
    }
    // None and 0.0 are stored alike, and both are read back as None.
    void setIntensity(Precursor& p, const py::object& intensity)
    {
      using Intensity = decltype(p.getIntensity());
      p.setIntensity(static_cast<Intensity>(optionalFloat(intensity, "intensity").value_or(0.0)));
    }
    // As with the intensity, None becomes 0.0 and the getter takes 0.0 for unknown.
    void setActivationEnergy(Precursor& p, const py::object& energy)
    {
      p.setActivationEnergy(optionalFloat(energy, "activation_energy").value_or(0.0));
    }
    // Here the marker is -1.0 and not 0, because a drift time of 0 is a real value; the getter
    // reports anything from 0 up.
    void setDriftTime(Precursor& p, const py::object& drift_time) { p.setDriftTime(optionalFloat(drift_time, "drift_time").value_or(-1.0)); }

    /// A (low, high) pair of numbers.
    std::pair<double, double> rangeArgument(const py::handle& value, const char* name)
    {
      // The length is checked before the two items are read, and a str of two characters is not
      // taken for a pair. Whether the first number is below the second is not tested here, since
      // for offsets that would be no rule; setWindow makes its own test.
      if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value) || py::len(value) != 2)
        wrongType(name, "a pair of numbers", value);
      const py::sequence pair = py::reinterpret_borrow<py::sequence>(value);
      return {floatArgument(pair[0], name), floatArgument(pair[1], name)};
    }

    // The collision energy has no field of its own here but lives among the meta values under this
    // name. It thus shows up in the precursor's `meta`, and assigning a dict there replaces it as
    // well.
    const char* const kCollisionEnergy = "collision energy";

    // Reads a meta value as a number. A missing name, a text or a list gives nullopt instead of an
    // error, so callers can fall back to another source.
    std::optional<double> numericMeta(const Varnel::MetaInfoInterface& meta, const char* name)
    {
      if (!meta.metaValueExists(name)) return std::nullopt;
      const DataValue& v = meta.getMetaValue(name);
      if (v.valueType() != DataValue::DOUBLE_VALUE && v.valueType() != DataValue::INT_VALUE) return std::nullopt;
      return v.toDouble();
    }

    std::optional<double> collisionEnergy(const Precursor& p) { return numericMeta(p, kCollisionEnergy); }

    // None removes the entry instead of storing an empty value, so the name also disappears from
    // `meta`. Unlike the activation energy, 0.0 is kept and read back as 0.0.
    void setCollisionEnergy(Precursor& p, const py::object& value)
    {
      const auto energy = optionalFloat(value, "collision_energy");
      if (energy) p.setMetaValue(kCollisionEnergy, DataValue(*energy));
      else p.removeMetaValue(kCollisionEnergy);
    }

    using Range = std::pair<double, double>;

    // One offset alone does not describe a window, so both are required wherever one is reported.
    bool hasWindow(const Precursor& p) { return p.hasIsolationWindowLowerOffset() && p.hasIsolationWindowUpperOffset(); }
    // The centre is the window's target or else the selected ion's m/z. window() and setWindow()
    // read getIsolationWindowTargetMZ() in both cases and so rely on it giving the m/z when no
    // target is set.
    bool hasCentre(const Precursor& p) { return p.hasIsolationWindowTargetMZ() || p.hasMZ(); }

    // Needs no centre, unlike window(): offsets can be known while the range they make is not.
    std::optional<Range> windowOffsets(const Precursor& p)
    {
      if (!hasWindow(p)) return std::nullopt;
      return Range(p.getIsolationWindowLowerOffset(), p.getIsolationWindowUpperOffset());
    }

    // Writes the two distances as given. setWindow passes numbers that are not negative; offsets
    // assigned directly from Python are not tested for their sign.
    void setWindowOffsets(Precursor& p, const Range& offsets)
    {
      p.setIsolationWindowLowerOffset(offsets.first);
      p.setIsolationWindowUpperOffset(offsets.second);
    }

    // Turns offsets into a range: a centre of 500 with offsets 1 and 2 gives (499, 502). As it is
    // computed on each access, the range follows a later change of the target.
    std::optional<Range> window(const Precursor& p)
    {
      if (!hasWindow(p) || !hasCentre(p)) return std::nullopt;
      const double centre = p.getIsolationWindowTargetMZ();
      return Range(centre - p.getIsolationWindowLowerOffset(), centre + p.getIsolationWindowUpperOffset());
    }

    // The inverse of window(): around a centre of 500 the range (499, 502) is stored as offsets 1
    // and 2. The centre itself is not moved, so a range that leaves it out cannot be expressed and
    // is refused.
    void setWindow(Precursor& p, const Range& range)
    {
      if (!hasCentre(p)) throw py::value_error("isolation_window needs the target or mz it lies around");
      const double centre = p.getIsolationWindowTargetMZ();
      // Written as a negated condition so that a NaN in either bound is refused too, since
      // comparisons with NaN are false. Offsets passed by mistake, such as (1, 2) around 500, are
      // caught here. A bound equal to the centre is allowed and gives an offset of 0.
      if (!(range.first <= centre && centre <= range.second))
      {
        throw py::value_error("isolation_window (" + formatDouble(range.first) + ", " + formatDouble(range.second) +
                              ") must hold its centre " + formatDouble(centre) +
                              " (isolation_window_offsets takes offsets)");
      }
      setWindowOffsets(p, Range(centre - range.first, range.second - centre));
    }

    // None stands for no precursors, so assigning None to a spectrum's `precursors` empties the
    // list.
    std::vector<Precursor> precursorList(const py::handle& values)
    {
      if (values.is_none()) return {};
      return listOf<Precursor>(values, "precursors", "a list of Precursor");
    }

    // ---- spectrum values derived or read from terms ----

    /// The library's "no retention time".
    constexpr double kNoRetentionTime = -1.0;

    // Compared exactly with the marker -1.0; other negative times are handed out as they are.
    std::optional<double> retentionTime(const Spectrum& s)
    {
      return known(s.getRetentionTime(), s.getRetentionTime() != kNoRetentionTime);
    }

    // None is stored as the marker -1.0, so a time of exactly -1.0 is read back as None.
    void setRetentionTime(Spectrum& s, const py::object& rt) { s.setRetentionTime(optionalFloat(rt, "rt").value_or(kNoRetentionTime)); }

    // The upper limit is that of int, so the cast to unsigned keeps the value. Level 0 is
    // accepted.
    unsigned msLevelArgument(const py::handle& value)
    {
      const long long level = intArgument(value, "ms_level");
      if (level < 0 || level > std::numeric_limits<int>::max()) throw py::value_error("ms_level must not be negative");
      return static_cast<unsigned>(level);
    }

    // Converts array-likes to contiguous float64, and turns a failed conversion into a TypeError
    // that names the parameter. wrongType does not return, which is why no return statement
    // follows it.
    DoubleArray arrayArgument(const py::handle& value, const char* name)
    {
      try
      {
        // A refusal can surface in two ways: as pybind11's cast_error or as a Python error raised
        // during the conversion. For the second, ValueError and TypeError are replaced by the
        // clearer message below, while others, such as MemoryError, are passed on.
        return value.cast<DoubleArray>();
      }
      catch (const py::cast_error&)
      {
      }
      catch (py::error_already_set& e)
      {
        // numpy's own refusal of the conversion ("could not convert string to float")
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
      }
      wrongType(name, "an array of numbers", value);
    }

    // The file's own values where it gives them (they describe the spectrum as acquired, before
    // any m/z filter of the reading); the peaks' otherwise.
    double totalIonCurrent(const Spectrum& s)
    {
      // A term stored as text does not count as a number in numericMeta, so the sum is used then.
      if (const auto tic = numericMeta(s, "total ion current")) return *tic;
      // Added up in double, which loses less than summing in the 32 bits of the peaks. A spectrum
      // without peaks gives 0.0, not None.
      double sum = 0.0;
      for (const auto& p : s) sum += p.getIntensity();
      return sum;
    }

    // The pair must come from a single source. If just one of the two terms is there it is
    // ignored, because mixing it with a value from the peaks could join an m/z and an intensity of
    // different peaks.
    std::optional<Range> basePeak(const Spectrum& s)
    {
      const auto mz = numericMeta(s, "base peak m/z");
      const auto intensity = numericMeta(s, "base peak intensity");
      if (mz && intensity) return Range(*mz, *intensity);
      // Needed before the search: for an empty spectrum max_element returns end(), which must not
      // be dereferenced.
      if (s.empty()) return std::nullopt;
      // Among equally intense peaks max_element returns the first.
      const auto top = std::max_element(s.begin(), s.end(), [](const auto& a, const auto& b) { return a.getIntensity() < b.getIntensity(); });
      return Range(top->getMZ(), top->getIntensity());
    }

    // Indexed by the library's polarity value. The null entry stands for POLNULL, which polarity()
    // answers with None before it reads the table.
    const char* const kPolarity[] = {nullptr, "positive", "negative"};

    std::optional<std::string> polarity(const Spectrum& s)
    {
      const auto p = s.getInstrumentSettings().getPolarity();
      // Both ends are tested so that the index below stays inside kPolarity; a null entry must not
      // reach the std::string constructor.
      if (p <= Varnel::IonSource::POLNULL || p >= Varnel::IonSource::SIZE_OF_POLARITY) return std::nullopt;
      return std::string(kPolarity[p]);
    }

    // None resets to POLNULL. Names are compared exactly, and an unknown one raises before the
    // spectrum is changed.
    void setPolarity(Spectrum& s, const py::object& value)
    {
      auto p = Varnel::IonSource::POLNULL;
      if (!value.is_none())
      {
        const std::string name = strArgument(value, "polarity");
        if (name == "positive") p = Varnel::IonSource::POSITIVE;
        else if (name == "negative") p = Varnel::IonSource::NEGATIVE;
        else throw py::value_error("polarity must be 'positive', 'negative' or None, not '" + name + "'");
      }
      s.getInstrumentSettings().setPolarity(p);
    }

    // Three answers: a type that is neither centroid nor profile gives None, so Python code should
    // compare with False instead of testing `not s.centroided`.
    std::optional<bool> centroided(const Spectrum& s)
    {
      switch (s.getType())
      {
        case Varnel::SpectrumSettings::CENTROID: return true;
        case Varnel::SpectrumSettings::PROFILE: return false;
        default: return std::nullopt;
      }
    }

    // A negative result means that the native id holds no scan number; 0 is a valid one.
    std::optional<long long> scanNumber(const Spectrum& s)
    {
      const long long n = Varnel::IndexedMzMLFile::scanNumberOf(s.getNativeID());
      return known(n, n >= 0);
    }

    // Scan-level ion mobility, kept with the first scan under its accession.
    struct MobilityTerm
    {
      // The key under which the value is looked up among the first scan's meta values.
      const char* accession;
      // The text handed out as `ion_mobility_type`.
      const char* name;
    };
    // The order is the priority: when a scan carries several of these terms, the first one with a
    // usable number wins.
    const MobilityTerm kMobility[] = {
      {"MS:1002815", "inverse reduced ion mobility"},
      {"MS:1002476", "ion mobility drift time"},
      {"MS:1001581", "FAIMS compensation voltage"},
    };

    // Returns value and term name together, so that `ion_mobility` and `ion_mobility_type` go by
    // the same term. Later scans of the spectrum are not looked at.
    std::optional<std::pair<double, std::string>> ionMobility(const Spectrum& s)
    {
      const Varnel::AcquisitionInfo& scans = s.getAcquisitionInfo();
      if (scans.empty()) return std::nullopt;
      for (const MobilityTerm& term : kMobility)
      {
        // A missing term moves on to the next, and so does one whose value turns out to be
        // unusable below; a bad entry does not end the search.
        if (!scans.front().metaValueExists(term.accession)) continue;
        const DataValue& v = scans.front().getMetaValue(term.accession);
        // Numbers are taken directly; lists and empty values match neither this test nor the next.
        if (v.valueType() == DataValue::DOUBLE_VALUE || v.valueType() == DataValue::INT_VALUE)
          return std::make_pair(v.toDouble(), std::string(term.name));
        if (v.valueType() == DataValue::STRING_VALUE)
        {
          // Terms the reader keeps as text; a value that is no number is no mobility.
          const std::string text = v.toString();
          double value = 0.0;
          // from_chars ignores the locale and stops at the first character that is not part of the
          // number. Requiring the end to be reached accepts "1.25" but refuses "1.25 V", and a
          // leading space or an empty text fails as well.
          const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
          if (error == std::errc() && end == text.data() + text.size()) return std::make_pair(value, std::string(term.name));
        }
      }
      return std::nullopt;
    }

    // A product m/z of 0 is the library's "none".
    void setProductMz(Chromatogram& c, const py::object& mz) { c.getProduct().setMZ(optionalFloat(mz, "product_mz").value_or(0.0)); }

    // Together with optionalSecond this splits an optional pair into its halves and keeps
    // "nothing" as nothing. The two Python properties each run ionMobility again, so they follow
    // changes to the spectrum.
    template<typename P>
    auto optionalFirst(const std::optional<P>& p) { return p ? std::optional(p->first) : std::nullopt; }
    template<typename P>
    auto optionalSecond(const std::optional<P>& p) { return p ? std::optional(p->second) : std::nullopt; }

    // ---- spectrum type and chromatogram type names ----

    const char* const kSpectrumType[] = {"unknown", "centroid", "profile"};
    // As in kSpectrumType, the position is the library's enum value: getters index the table and
    // lookup() returns the position to be cast back. Reordering the names would silently change
    // the meaning of a type.
    const char* const kChromatogramType[] = {
      "mass chromatogram", "total ion current chromatogram", "selected ion current chromatogram",
      "basepeak chromatogram", "selected ion monitoring chromatogram", "selected reaction monitoring chromatogram",
      "electromagnetic radiation chromatogram", "absorption chromatogram", "emission chromatogram"};

    // Returns the position of `name`; the array length N is deduced, so the search cannot run past
    // the table. The comparison is exact.
    template<std::size_t N>
    int lookup(const char* const (&names)[N], const std::string& name, const char* what)
    {
      for (std::size_t i = 0; i < N; ++i)
        if (name == names[i]) return static_cast<int>(i);
      // Joins the accepted names for the message, with a comma before each but the first:
      // 'unknown', 'centroid', 'profile'.
      std::string known;
      for (const char* n : names) known += std::string(known.empty() ? "" : ", ") + "'" + n + "'";
      throw py::value_error("unknown " + std::string(what) + " '" + name + "' (one of " + known + ")");
    }

    // ---- experiments ----

    /// Walks an experiment by position, so that changing the experiment while iterating cannot
    /// leave a dangling C++ iterator behind.
    struct ExperimentIterator
    {
      // An owning reference: the experiment stays alive as long as an iterator over it does, even
      // if Python drops its own name for it.
      py::object experiment;
      // Position of the next item to hand out, not an iterator into the vector, which appending
      // could invalidate.
      std::size_t next = 0;
      // Selects what is walked: false for the spectra, true for the chromatograms.
      bool chromatograms = false;
    };

    // Members shared by Spectrum and Chromatogram, added after their own ones. `peak_name` is the
    // word the help text uses for one data point, "peak" or "point".
    template<typename C>
    void bindArraysAndMeta(py::class_<C>& cls, const char* peak_name)
    {
      // The getter builds a new dict on each access, so s.meta["x"] = 1 changes a temporary. To
      // change the object, the edited dict must be assigned back.
      cls.def_property("meta", [](const C& c) { return metaToDict(c); },
                       [](C& c, const py::object& d) { setMetaFromDict(c, d); },
                       "Meta values as a new dict of name to value (int, float, str, or lists; None for an "
                       "empty value). Units are not carried. Assigning a dict replaces all meta values.");
      // The text is put together in a temporary string that lives until the end of this statement;
      // pybind11 keeps its own copy. The dict is as new as that of `meta`, so storing into it does
      // not add an array.
      cls.def_property_readonly("arrays", [](const C& c) { return arraysOf(c); },
                                (std::string("Extra data arrays by name, one value per ") + peak_name +
                                 ": new numpy arrays (float32 or int64) or lists of str. Change them with "
                                 "set_array and remove_array.")
                                  .c_str());
      cls.def("set_array", [](C& c, const py::object& name, const py::object& values) { setArray(c, strArgument(name, "name"), values); },
              py::arg("name"), py::arg("values"),
              "Adds or replaces the extra data array `name`: integers become an int64 array, floats a "
              "float32 array, a list of str a string array. It must hold one value per peak.");
      cls.def("remove_array", [](C& c, const py::object& name) { return removeArray(c, strArgument(name, "name")); }, py::arg("name"),
              "Removes the extra data array `name`; returns whether there was one.");
      cls.def("__len__", [](const C& c) { return c.size(); }, "The number of peaks.");
      cls.def("__copy__", [](const C& c) { return C(c); }, "An independent copy.");
      // `memo` is part of Python's deepcopy protocol and goes unused: a copy of the C++ value
      // holds no Python objects that could be shared or form a cycle.
      cls.def("__deepcopy__", [](const C& c, const py::dict&) { return C(c); }, py::arg("memo"), "An independent copy.");
    }

    // `mz` and `isolation_window_target` are the two possible centres of the isolation window, and
    // the window properties depend on them. Values are stored in the library's form, with its
    // markers for unknown, and translated to None in the getters.
    void bindPrecursor(py::module_& m)
    {
      py::class_<Precursor>(m, "Precursor", R"doc(The ion selected for fragmentation and how it was isolated and activated.

A value the file did not give is None (an unknown charge is None, not 0). The isolation window is
kept as offsets around its target, as mzML gives it; `isolation_window` is the (low, high) m/z
range they make.)doc")
        .def(py::init([](const py::object& mz, const py::object& charge, const py::object& intensity,
                         const py::object& window, const py::object& target, const py::object& offsets,
                         const py::object& activation, const py::object& activation_energy,
                         const py::object& collision_energy, const py::object& drift_time) {
               Precursor p;
               // None skips the call instead of storing a 0, which would count as a given m/z and
               // serve as the centre of a window.
               if (const auto v = optionalFloat(mz, "mz")) p.setMZ(*v);
               // Both possible centres must be in place before setWindow below, which raises
               // without one and measures the offsets from it.
               if (const auto v = optionalFloat(target, "isolation_window_target")) p.setIsolationWindowTargetMZ(*v);
               // Both would write the same two offsets, and the later would silently override the
               // earlier.
               if (!window.is_none() && !offsets.is_none())
                 throw py::value_error("give isolation_window or isolation_window_offsets, not both");
               if (!offsets.is_none()) setWindowOffsets(p, rangeArgument(offsets, "isolation_window_offsets"));
               // For example, mz=500 with isolation_window=(499, 502) stores the offsets 1 and 2.
               // Were a target of 501 given as well, the offsets would be 2 and 1.
               if (!window.is_none()) setWindow(p, rangeArgument(window, "isolation_window"));
               // The setters from here on accept None and store the library's marker for unknown,
               // so they can be called without a test.
               setCharge(p, charge);
               setIntensity(p, intensity);
               // The default argument is one list object shared between calls; that does no harm
               // because it is read and not kept or changed.
               setActivation(p, activation);
               setActivationEnergy(p, activation_energy);
               setCollisionEnergy(p, collision_energy);
               setDriftTime(p, drift_time);
               return p;
             }),
             py::arg("mz") = py::none(), py::kw_only(), py::arg("charge") = py::none(), py::arg("intensity") = py::none(),
             py::arg("isolation_window") = py::none(), py::arg("isolation_window_target") = py::none(),
             py::arg("isolation_window_offsets") = py::none(), py::arg("activation") = py::list(),
             py::arg("activation_energy") = py::none(), py::arg("collision_energy") = py::none(),
             py::arg("drift_time") = py::none(),
             "A precursor. `isolation_window` is a (low, high) m/z range around the target (or, without "
             "one, around `mz`); `isolation_window_offsets` gives the (lower, upper) offsets instead.")
        .def_property("mz", [](const Precursor& p) { return known(p.getMZ(), p.hasMZ() || p.hasIsolationWindowTargetMZ()); },
                      [](Precursor& p, const py::object& mz) { p.setMZ(floatArgument(mz, "mz")); },
                      "Selected ion m/z; the isolation window's target when the file gives no selected ion; None "
                      "when it gives neither.")
        .def_property("charge", [](const Precursor& p) { return known(p.getCharge(), p.getCharge() != 0); }, &setCharge,
                      "Charge state; None when unknown.")
        .def_property("intensity", [](const Precursor& p) { return known(p.getIntensity(), p.getIntensity() != 0.0); },
                      &setIntensity, "Selected ion intensity; None when unknown.")
        .def_property("possible_charges", [](const Precursor& p) { return p.getPossibleChargeStates(); },
                      [](Precursor& p, const py::object& v) {
                        // A str is iterable and would otherwise be reported by its first
                        // character.
                        if (py::isinstance<py::str>(v) || !py::isinstance<py::iterable>(v))
                          wrongType("possible_charges", "a list of ints", v);
                        // Collected first, so that an item that is no integer leaves the old
                        // charges in place.
                        std::vector<int> charges;
                        for (const py::handle z : v) charges.push_back(static_cast<int>(intArgument(z, "possible_charges")));
                        p.setPossibleChargeStates(charges);
                      },
                      "Possible charge states (a new list).")
        .def_property("isolation_window_target",
                      [](const Precursor& p) { return known(p.getIsolationWindowTargetMZ(), p.hasIsolationWindowTargetMZ()); },
                      [](Precursor& p, const py::object& mz) {
                        // The offsets stay as they are, so the window moves along: with offsets 1
                        // and 2, a change from 500 to 600 turns (499, 502) into (599, 602).
                        p.setIsolationWindowTargetMZ(floatArgument(mz, "isolation_window_target"));
                      },
                      "The isolation window's target m/z as the file gives it (it may differ from the selected "
                      "ion's); None when not given. The window moves with it.")
        .def_property("isolation_window", &window,
                      [](Precursor& p, const py::object& range) { setWindow(p, rangeArgument(range, "isolation_window")); },
                      "The isolated m/z range as (low, high): target - lower offset, target + upper offset (the "
                      "selected ion's m/z when no target is given); None unless both offsets and a centre are "
                      "known. Assigning a range sets the offsets around the centre, which it must hold.")
        .def_property("isolation_window_offsets", &windowOffsets,
                      [](Precursor& p, const py::object& offsets) {
                        // Needs no centre, so offsets can be assigned before the target or the m/z
                        // is known.
                        setWindowOffsets(p, rangeArgument(offsets, "isolation_window_offsets"));
                      },
                      "The isolation window as (lower offset, upper offset) in m/z around its target; None "
                      "unless both are known.")
        .def_property("activation", &activationNames, &setActivation,
                      "Activation methods as a new list of names ('CID', 'HCID', 'ETD', ...).")
        .def_property("activation_energy",
                      [](const Precursor& p) { return known(p.getActivationEnergy(), p.getActivationEnergy() != 0.0); },
                      &setActivationEnergy,
                      "Activation energy (the 'activation energy' term) in electronvolt; None when not given. Most "
                      "files give the collision energy instead.")
        .def_property("collision_energy", &collisionEnergy, &setCollisionEnergy,
                      "Collision energy in electronvolt (the 'collision energy' term, also in `meta`); None when "
                      "not given.")
        .def_property("drift_time", [](const Precursor& p) { return known(p.getDriftTime(), p.getDriftTime() >= 0.0); },
                      &setDriftTime, "Ion mobility drift time in milliseconds; None when unknown.")
        .def_property("meta", [](const Precursor& p) { return metaToDict(p); },
                      [](Precursor& p, const py::object& d) { setMetaFromDict(p, d); },
                      "Meta values as a new dict; assigning a dict replaces them.")
        .def("__eq__", [](const Precursor& a, const Precursor& b) { return a == b; }, py::is_operator(), "Equal in every field.")
        .def("__repr__", [](const Precursor& p) {
          // The same test as in the `mz` property, so the text says None exactly when the property
          // does. An unknown charge is left out: Precursor(mz=500.5), or with a charge of 2,
          // Precursor(mz=500.5, charge=2).
          std::string text = "Precursor(mz=" + (p.hasMZ() || p.hasIsolationWindowTargetMZ() ? formatDouble(p.getMZ()) : "None");
          if (p.getCharge() != 0) text += ", charge=" + std::to_string(p.getCharge());
          return text + ")";
        });
    }

    // Python values are checked by the helpers above and copied into the C++ spectrum. The class
    // object is kept in a variable because bindArraysAndMeta adds further members to it at the
    // end.
    void bindSpectrum(py::module_& m)
    {
      py::class_<Spectrum> spectrum(m, "Spectrum", R"doc(A spectrum: peaks (m/z, intensity), MS level, retention time, native id,
precursors, extra data arrays and meta values.

The peaks are stored as (m/z, intensity) pairs, so `mz` and `intensity` are each one new numpy
array (a copy) on every access; change peaks with set_peaks.)doc");
      spectrum
        .def(py::init([](const py::object& mz, const py::object& intensity, const py::object& ms_level,
                         const py::object& rt, const py::object& native_id, const py::object& precursors,
                         const py::object& arrays, const py::object& meta) {
               // Built as a local value: whichever step raises, no half-filled Spectrum reaches
               // Python.
               Spectrum s;
               // Giving neither array makes a spectrum without peaks; giving just one is an error,
               // not a column filled with zeros.
               if (!mz.is_none() || !intensity.is_none())
               {
                 if (mz.is_none() || intensity.is_none()) throw py::value_error("give both mz and intensity");
                 setPeaks(s, arrayArgument(mz, "mz"), arrayArgument(intensity, "intensity"), "mz",
                          [](Varnel::Peak1D& p, double v) { p.setMZ(v); });
               }
               s.setMsLevel(msLevelArgument(ms_level));
               setRetentionTime(s, rt);
               s.setNativeID(strArgument(native_id, "native_id"));
               s.setPrecursors(precursorList(precursors));
               // Has to follow setPeaks, since setArray compares each length with the number of
               // peaks. Without peaks, just empty arrays are accepted.
               setArrays(s, arrays);
               if (!meta.is_none()) setMetaFromDict(s, meta);
               return s;
             }),
             py::arg("mz") = py::none(), py::arg("intensity") = py::none(), py::kw_only(), py::arg("ms_level") = py::int_(1),
             py::arg("rt") = py::none(), py::arg("native_id") = py::str(""), py::arg("precursors") = py::none(),
             py::arg("arrays") = py::none(), py::arg("meta") = py::none(),
             "A spectrum from array-likes of m/z (float64) and intensity (stored as float32), copied in; "
             "rt in seconds (None when not known).")
        .def_property_readonly("mz", [](const Spectrum& s) { return positions(s, [](const Varnel::Peak1D& p) { return p.getMZ(); }); },
                               "The m/z values: a new float64 array (a copy).")
        .def_property_readonly("intensity", [](const Spectrum& s) { return intensities<float>(s); },
                               "The intensities: a new float32 array (a copy).")
        .def("set_peaks",
             [](Spectrum& s, const py::object& mz, const py::object& intensity) {
               // Both arguments are converted before setPeaks runs, and setPeaks checks them
               // before it clears, so a failed call keeps the old peaks.
               setPeaks(s, arrayArgument(mz, "mz"), arrayArgument(intensity, "intensity"), "mz",
                        [](Varnel::Peak1D& p, double v) { p.setMZ(v); });
             },
             py::arg("mz"), py::arg("intensity"),
             "Replaces the peaks by copies of the two equally long arrays (intensities stored as float32). "
             "Extra data arrays are left as they are.")
        .def_property("ms_level", &Spectrum::getMsLevel,
                      [](Spectrum& s, const py::object& level) { s.setMsLevel(msLevelArgument(level)); },
                      "MS level (1, 2, ...).")
        .def_property("rt", &retentionTime, &setRetentionTime, "Retention time in seconds; None when not known.")
        .def_property("native_id", [](const Spectrum& s) { return s.getNativeID(); },
                      [](Spectrum& s, const py::object& id) { s.setNativeID(strArgument(id, "native_id")); },
                      "The spectrum's id in its file.")
        .def_property_readonly("scan_number", &scanNumber,
                               "The scan number of the native id ('... scan=42'); None when it has none.")
        .def_property("type", [](const Spectrum& s) { return kSpectrumType[s.getType()]; },
                      [](Spectrum& s, const py::object& t) {
                        // The cast is valid because lookup returns a position in kSpectrumType,
                        // and the positions are the enum values.
                        s.setType(static_cast<Varnel::SpectrumSettings::SpectrumType>(
                          lookup(kSpectrumType, strArgument(t, "type"), "spectrum type")));
                      },
                      "'centroid', 'profile' or 'unknown'.")
        .def_property_readonly("centroided", &centroided,
                               "True for a centroid spectrum, False for a profile one, None when the file does not say.")
        .def_property("polarity", &polarity, &setPolarity, "'positive', 'negative', or None when not known.")
        .def_property_readonly("tic", &totalIonCurrent,
                               "Total ion current: the file's value (MS:1000285) when it gives one, else the sum of "
                               "the intensities.")
        .def_property_readonly("base_peak", &basePeak,
                               "The base peak as (m/z, intensity): the file's values when it gives both, else the "
                               "most intense peak; None for a spectrum without peaks and values.")
        .def_property_readonly("ion_mobility", [](const Spectrum& s) { return optionalFirst(ionMobility(s)); },
                               "The scan's ion mobility value (the first scan's 'inverse reduced ion mobility' in "
                               "V*s/cm^2, 'ion mobility drift time' in ms or 'FAIMS compensation voltage' in V); "
                               "None when the file gives none.")
        .def_property_readonly("ion_mobility_type", [](const Spectrum& s) { return optionalSecond(ionMobility(s)); },
                               "The name of the term `ion_mobility` comes from; None when there is none.")
        .def_property("precursors", [](const Spectrum& s) { return s.getPrecursors(); },
                      [](Spectrum& s, const py::object& v) { s.setPrecursors(precursorList(v)); },
                      "The precursors as a new list of copies; assign a list to change them.")
        .def("__repr__", [](const Spectrum& s) {
          // Shows the stored time as it is, so an unknown one appears as rt=-1 here while the `rt`
          // property gives None.
          return "<Spectrum '" + s.getNativeID() + "' ms_level=" + std::to_string(s.getMsLevel()) +
                 " rt=" + formatDouble(s.getRetentionTime()) + " peaks=" + std::to_string(s.size()) + ">";
        });
      // Uses conversions to MetaInfoInterface and the array accessors, which both container
      // classes offer.
      bindArraysAndMeta(spectrum, "peak");
    }

    // Follows bindSpectrum, with times in place of m/z, and keeps intensities in 64 bits on the
    // way to Python.
    void bindChromatogram(py::module_& m)
    {
      py::class_<Chromatogram> chromatogram(m, "Chromatogram", R"doc(A chromatogram: peaks (time, intensity), native id, type, precursor and
product, extra data arrays and meta values. `time` and `intensity` are new numpy arrays (copies).)doc");
      chromatogram
        .def(py::init([](const py::object& time, const py::object& intensity, const py::object& native_id,
                         const py::object& type, const py::object& precursor, const py::object& product_mz,
                         const py::object& arrays, const py::object& meta) {
               Chromatogram c;
               // As for a spectrum, both arrays or neither.
               if (!time.is_none() || !intensity.is_none())
               {
                 if (time.is_none() || intensity.is_none()) throw py::value_error("give both time and intensity");
                 setPeaks(c, arrayArgument(time, "time"), arrayArgument(intensity, "intensity"), "time",
                          [](Varnel::ChromatogramPeak& p, double v) { p.setRT(v); });
               }
               c.setNativeID(strArgument(native_id, "native_id"));
               // The default name, "mass chromatogram", stands at position 0 of the table.
               c.setChromatogramType(static_cast<Varnel::ChromatogramSettings::ChromatogramType>(
                 lookup(kChromatogramType, strArgument(type, "type"), "chromatogram type")));
               // None keeps the precursor a new chromatogram starts with. The `precursor` setter
               // below has no such case and wants a Precursor.
               if (!precursor.is_none()) c.setPrecursor(itemOf<Precursor>(precursor, "precursor", "a Precursor or None"));
               setProductMz(c, product_mz);
               // After the peaks, whose number the arrays must match.
               setArrays(c, arrays);
               if (!meta.is_none()) setMetaFromDict(c, meta);
               return c;
             }),
             py::arg("time") = py::none(), py::arg("intensity") = py::none(), py::kw_only(), py::arg("native_id") = py::str(""),
             py::arg("type") = py::str("mass chromatogram"), py::arg("precursor") = py::none(), py::arg("product_mz") = py::none(),
             py::arg("arrays") = py::none(), py::arg("meta") = py::none(),
             "A chromatogram from array-likes of time in seconds and intensity (float64), copied in.")
        .def_property_readonly("time", [](const Chromatogram& c) { return positions(c, [](const Varnel::ChromatogramPeak& p) { return p.getRT(); }); },
                               "Times in seconds: a new float64 array (a copy).")
        .def_property_readonly("intensity", [](const Chromatogram& c) { return intensities<double>(c); },
                               "Intensities: a new float64 array (a copy).")
        .def("set_peaks",
             [](Chromatogram& c, const py::object& time, const py::object& intensity) {
               // The lambda writes the time as the peak's RT; the remaining work and the checks
               // are those of a spectrum.
               setPeaks(c, arrayArgument(time, "time"), arrayArgument(intensity, "intensity"), "time",
                        [](Varnel::ChromatogramPeak& p, double v) { p.setRT(v); });
             },
             py::arg("time"), py::arg("intensity"), "Replaces the peaks by copies of the two equally long arrays.")
        .def_property("native_id", [](const Chromatogram& c) { return c.getNativeID(); },
                      [](Chromatogram& c, const py::object& id) { c.setNativeID(strArgument(id, "native_id")); },
                      "The chromatogram's id in its file.")
        .def_property("type", [](const Chromatogram& c) { return kChromatogramType[c.getChromatogramType()]; },
                      [](Chromatogram& c, const py::object& t) {
                        // An unknown name raises inside lookup, before the type is changed.
                        c.setChromatogramType(static_cast<Varnel::ChromatogramSettings::ChromatogramType>(
                          lookup(kChromatogramType, strArgument(t, "type"), "chromatogram type")));
                      },
                      "The chromatogram type by its vocabulary name ('total ion current chromatogram', ...).")
        .def_property("precursor", [](const Chromatogram& c) { return c.getPrecursor(); },
                      [](Chromatogram& c, const py::object& p) { c.setPrecursor(itemOf<Precursor>(p, "precursor", "a Precursor")); },
                      "The precursor (a copy).")
        .def_property("product_mz", [](const Chromatogram& c) { return known(c.getProduct().getMZ(), c.getProduct().getMZ() != 0.0); },
                      &setProductMz, "Product ion m/z; None when none.")
        .def("__repr__", [](const Chromatogram& c) {
          return "<Chromatogram '" + c.getNativeID() + "' points=" + std::to_string(c.size()) + ">";
        });
      // From here on `point` is the word in the help text; the members are those that Spectrum
      // has.
      bindArraysAndMeta(chromatogram, "point");
    }

    // Whatever is handed out is a copy, so exp[0].rt = 5 changes a temporary; the changed spectrum
    // has to be stored back with exp[0] = s.
    void bindExperiment(py::module_& m)
    {
      // Registered first because __iter__ and iter_chromatograms of Experiment return it.
      py::class_<ExperimentIterator>(m, "_ExperimentIterator")
        .def("__iter__", [](ExperimentIterator& it) -> ExperimentIterator& { return it; })
        .def("__next__", [](ExperimentIterator& it) -> py::object {
          // A reference into the Python object, taken anew on each step; the experiment itself is
          // not copied.
          const Experiment& e = it.experiment.cast<const Experiment&>();
          // The size is read again on each step. Spectra appended during a loop are therefore
          // visited, and if the experiment has shrunk the loop ends instead of reading past the
          // end.
          const std::size_t n = it.chromatograms ? e.getNrChromatograms() : e.size();
          if (it.next >= n) throw py::stop_iteration();
          const std::size_t i = it.next++;
          // pybind11's default policy copies an lvalue, so the object handed out does not point
          // into the experiment.
          return it.chromatograms ? py::cast(e.getChromatogram(i)) : py::cast(e[i]);
        });

      py::class_<Experiment>(m, "Experiment", R"doc(A whole run in memory: spectra and chromatograms in file order with the run's
settings (kept when the experiment is written again). Indexing and iterating give copies.)doc")
        .def(py::init([](const py::object& spectra, const py::object& chromatograms) {
               Experiment e;
               // listOf checks and copies the whole list before it is handed over; a generator
               // works as well as a list.
               e.setSpectra(listOf<Spectrum>(spectra, "spectra", "a list of Spectrum"));
               e.setChromatograms(listOf<Chromatogram>(chromatograms, "chromatograms", "a list of Chromatogram"));
               return e;
             }),
             py::arg("spectra") = py::list(), py::arg("chromatograms") = py::list(),
             "An experiment from lists of spectra and chromatograms (copied in).")
        .def("__len__", &Experiment::size, "The number of spectra.")
        .def("__getitem__",
             [](const Experiment& e, const py::object& index) {
               // Capturing by reference is fine here, as itemOrSlice makes its calls before it
               // returns. A negative index has been turned into a position by then.
               return itemOrSlice(index, e.size(), [&](std::size_t i) { return py::cast(e[i]); });
             },
             py::arg("index"), "A copy of spectrum `index` (negative counts from the end); a slice gives a new list of copies.")
        .def("__setitem__",
             [](Experiment& e, const py::object& index, const py::object& s) {
               // An index out of range and a value that is no Spectrum both raise before the
               // assignment, so the experiment stays as it was. Slices are not supported for
               // assignment.
               e[checkedIndex(intArgument(index, "index"), e.size())] = itemOf<Spectrum>(s, "spectrum", "a Spectrum");
             },
             py::arg("index"), py::arg("spectrum"), "Replaces spectrum `index` by a copy of `spectrum`.")
        .def("__iter__", [](const py::object& self) { return ExperimentIterator{self, 0, false}; },
             "Iterates over copies of the spectra.")
        .def_property_readonly("spectra", [](const Experiment& e) { return e.getSpectra(); },
                               "The spectra as a new list of copies.")
        .def_property_readonly("chromatograms", [](const Experiment& e) { return e.getChromatograms(); },
                               "The chromatograms as a new list of copies.")
        .def("iter_chromatograms", [](const py::object& self) { return ExperimentIterator{self, 0, true}; },
             "Iterates over copies of the chromatograms.")
        .def_property_readonly("chromatogram_count", &Experiment::getNrChromatograms, "The number of chromatograms.")
        .def("append", [](Experiment& e, const py::object& s) { e.addSpectrum(itemOf<Spectrum>(s, "spectrum", "a Spectrum")); },
             py::arg("spectrum"),
             "Appends a copy of `spectrum`.")
        .def("add_chromatogram",
             [](Experiment& e, const py::object& c) { e.addChromatogram(itemOf<Chromatogram>(c, "chromatogram", "a Chromatogram")); },
             py::arg("chromatogram"),
             "Appends a copy of `chromatogram`.")
        .def("__repr__", [](const Experiment& e) {
          // Counts only, so that printing a large run does not walk its data.
          return "<Experiment spectra=" + std::to_string(e.size()) +
                 " chromatograms=" + std::to_string(e.getNrChromatograms()) + ">";
        });
    }
  }

  void bindContainers(py::module_& m)
  {
    // In this order: a class is registered before the signatures of a later one name it.
    bindPrecursor(m);
    bindSpectrum(m);
    bindChromatogram(m);
    // Last, as its methods take and return the three classes above.
    bindExperiment(m);
  }
}
