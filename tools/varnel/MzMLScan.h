// One pass over the bytes of an mzML file without an XML parser: what `info` reports and the
// facts the offset index and the checksum are checked against. The markup is read by the
// library's scanner and elements are mzML's by the reader's namespace rule; the base64 text of
// the arrays is skipped (it holds no '<') unless asked for.
// A plain file is mapped; a gzip-compressed one is inflated as the pass goes, a window at a
// time, never held or written out whole.
#pragma once

#include <varnel/FORMAT/BinaryArrayEncoding.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Varnel
{
  class ControlledVocabulary;
}

namespace Varnel::Cli
{
  /// Problems of the offset index and checksum, each with its byte position in the file.
  struct IndexProblem
  {
    std::uint64_t position = 0;
    std::string item_id; ///< the spectrum or chromatogram concerned, when there is one
    std::string text;
  };

  struct IndexCheck
  {
    bool indexed = false;          ///< an indexedmzML document
    bool index_ok = false;         ///< indexListOffset and every offset right, every item listed
    bool has_checksum = false;
    bool checksum_ok = false;
    std::string checksum;          ///< as written
    std::string computed_checksum; ///< SHA-1 of the bytes before it
    std::vector<IndexProblem> problems;
  };

  struct ArrayKind
  {
    std::string owner; ///< "spectrum" or "chromatogram"
    std::string name;  ///< "m/z array", "intensity array", ...
    std::string encoding;
    bool operator<(const ArrayKind& o) const
    {
      return std::tie(owner, name, encoding) < std::tie(o.owner, o.name, o.encoding);
    }
  };

  struct Summary
  {
    std::string root;    ///< "indexedmzML" or "mzML"
    std::string version; ///< mzML version attribute
    std::string id;
    std::vector<std::string> file_content;
    std::vector<std::string> instrument_models;
    std::vector<std::string> software;   ///< "name version (id)"
    std::vector<std::string> processing; ///< "dp id: action, action (software ref)"
    std::uint64_t spectra = 0;
    std::map<int, std::uint64_t> spectra_per_level; ///< level 0: none given
    std::uint64_t chromatograms = 0;
    std::map<std::string, std::uint64_t> chromatogram_types;
    std::uint64_t peaks = 0; ///< sum of the spectra's defaultArrayLength
    bool has_rt = false;
    double rt_min = 0, rt_max = 0; ///< seconds
    bool has_mz = false;
    double mz_min = 0, mz_max = 0;
    std::map<ArrayKind, std::uint64_t> arrays;
    IndexCheck index;
  };

  /// Scans the file once. The vocabulary tells instrument models and array kinds apart.
  /// Raises Failure when the file cannot be read and Varnel exceptions for arrays that do not
  /// decode (only those decoded for the m/z range of spectra that do not state it).
  Summary scanMzML(const std::string& path, const ControlledVocabulary& cv);

  /// Only the offset index and the checksum.
  IndexCheck checkIndex(const std::string& path);

  /// What a scan without the vocabulary gives (no instrument models, array kinds or decoding).
  Summary scanMzMLBytes(const std::string& path);

  /// The line (from 1) of each byte position of the document, given in ascending order.
  std::vector<std::uint64_t> linesAt(const std::string& path, const std::vector<std::uint64_t>& positions);

  /// Most of a document's text the scan of a compressed file holds at once: one piece of markup,
  /// or the text of one array it decodes, may not be longer.
  constexpr std::size_t kMaxHeldText = std::size_t(256) << 20;

  /// The PSI-MS vocabulary and its companions, loaded once.
  const ControlledVocabulary& vocabulary();
}
