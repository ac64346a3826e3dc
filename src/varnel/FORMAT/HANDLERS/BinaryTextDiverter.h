#pragma once

#include <varnel/core/datastructures/String.h>

#include <xercesc/sax/InputSource.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace Varnel::Internal
{
  /// Takes the base64 text of `<binary>` elements out of a document before the XML parser sees it.
  ///
  /// Most of an mzML file is array text that the parser would only scan, transcode to UTF-16 and
  /// hand over in pieces, to be narrowed back again. The input stream of `source` passes the
  /// document through unchanged, except that each `<binary>TEXT</binary>` whose TEXT is non-empty
  /// and consists of base64 characters and XML white space only becomes `<binary divertedText="N"/>`
  /// (followed by the line feeds of TEXT, so that the parser's line numbers stay true), and TEXT
  /// waits here under the number N. Everything the stream is unsure about goes to the parser as it
  /// is: comments, CDATA sections and processing instructions are passed over, a document type
  /// declaration ends the diversion for the rest of the document, and so does a declared encoding
  /// other than UTF-8, ISO-8859-1 or US-ASCII (or no recognisable start of a document).
  ///
  /// The parser reads ahead of its callbacks, and large files are diverted on a thread of their
  /// own a few chunks ahead of the parser, so several texts may wait at once; they are taken in
  /// document order, each exactly once.
  class BinaryTextDiverter
  {
  public:
    /// The attribute that carries the number of a diverted text.
    static constexpr const char16_t* attribute = u"divertedText";
    static constexpr std::string_view attribute_utf8 = "divertedText";

    BinaryTextDiverter() = default;
    BinaryTextDiverter(const BinaryTextDiverter&) = delete;
    BinaryTextDiverter& operator=(const BinaryTextDiverter&) = delete;

    /// An input source for the local file `path` whose stream diverts into this object.
    std::unique_ptr<xercesc::InputSource> source(const String& path);
    /// The same for a document in memory, which must outlive the source.
    std::unique_ptr<xercesc::InputSource> source(const std::string& document);
    /// The same for the stream of another source (read as it comes, on the parser's thread).
    std::unique_ptr<xercesc::InputSource> source(std::unique_ptr<xercesc::InputSource> inner);

    /// Moves text number `id` into `text` (replacing it) when it is the next one waiting; false
    /// when it is not (an attribute the stream did not write, or texts taken out of order).
    bool take(const XMLCh* id, String& text);
    bool take(std::string_view id, String& text);

    /// Counts the `<spectrum` and `<chromatogram` start tags of the document at `path` (a local
    /// file) without parsing it: markup is told apart by its first bytes, comments, CDATA sections
    /// and processing instructions are passed over. For a well-formed document the counts are the
    /// numbers of spectrum and chromatogram elements; they are counted with the prefix the mzML
    /// element has, whatever it is. False (counts unset) when the file cannot be read or the
    /// count could be wrong: a document type declaration (entities could add elements), an
    /// encoding that is not ASCII-compatible, or a spectrum or chromatogram with another prefix.
    static bool countItems(const std::string& path, std::uint64_t& spectra, std::uint64_t& chromatograms);

    /// Called by the stream (on the thread that diverts, which may be another than the parser's).
    void put(String&& text);
    std::uint64_t nextId() const;

  private:
    mutable std::mutex mutex_;
    std::deque<std::pair<std::uint64_t, String>> waiting_;
    std::uint64_t next_id_ = 0;
  };
}
