// What the parts of IndexedMzMLFile share: the limits of its reads, the markup helpers, the
// bytes of the document (Source) and what one item read takes from the index (Item). Included
// by the IndexedMzMLFile*.cpp files only, and not installed with the headers.

#pragma once

#include <varnel/FORMAT/IndexedMzMLFile.h>
#include <varnel/core/system/GzipRandomAccess.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/xml/MarkupBounds.h>
#include <varnel/core/xml/MarkupScanner.h>

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Varnel
{
  namespace Internal::IndexedParts
  {
    constexpr const char* SRC = "FORMAT/IndexedMzMLFile";

    // Bytes read at a time when scanning or reading an element.
    constexpr std::size_t CHUNK = 1 << 20;
    // The first read where little is wanted (the header, the start of the chromatogram list);
    // later reads double up to CHUNK.
    constexpr std::size_t FIRST_READ = 16 << 10;
    // An index list longer than this is not trusted (a real one holds ~100 bytes per entry).
    constexpr std::uint64_t MAX_INDEX_BYTES = 512ull << 20;
    // Start tags longer than this are not believed to be spectrum or chromatogram tags.
    constexpr std::size_t MAX_START_TAG = 1 << 20;

    using Markup = Internal::MarkupScanner;
    using Token = Markup::Token;
    using TokenResult = Markup::Result;
    using MarkupKind = Markup::Kind;

    inline bool isSpace(char c) { return Markup::isSpace(c); }
    inline TokenResult nextToken(std::string_view buf, std::size_t lt, Token& tok) { return Markup::next(buf, lt, tok); }
    inline bool attribute(std::string_view attrs, std::string_view name, std::string& value, bool latin1 = false)
    {
      return Markup::attribute(attrs, name, value, latin1);
    }

    // A non-negative decimal integer, surrounding white space allowed.
    inline bool parseCount(std::string_view text, std::uint64_t& out)
    {
      while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
      while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
      if (text.empty() || text.size() > 19) return false;
      std::uint64_t v = 0;
      for (char c : text)
      {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      out = v;
      return true;
    }

    inline std::string_view elementName(int kind) { return kind == 0 ? "spectrum" : "chromatogram"; }

    /// Why the markup from `lt` (npos: the text from `pos`) that goes on past `buf` is not read on:
    /// longer than any the reader accepts (and a parse of it would refuse); empty when it may be.
    inline std::string pastLimit(std::string_view buf, std::size_t pos, std::size_t lt)
    {
      const Internal::MarkupLimits limits;
      const std::size_t text = PeakFileOptions().getMaxBinaryTextSize();
      if (lt == std::string_view::npos)
      {
        if (buf.size() - pos > text) return "A text goes past the limit of " + Internal::MarkupBounds::describe(text);
      }
      else if (buf.size() - lt > limits.tag)
      {
        return "Markup goes past the limit of " + Internal::MarkupBounds::describe(limits.tag);
      }
      return std::string();
    }

    // The name of the mzML element the start tag opens at `depth` under `scope` (empty for one of
    // another namespace), its own declarations taken; `inside` gets the scope within it.
    inline std::string_view startTagName(const Internal::NamespaceScope& scope, const Token& tok, std::size_t depth,
                                  Internal::NamespaceScope* inside = nullptr)
    {
      if (tok.attributes.find("xmlns") == std::string_view::npos)
      {
        if (inside) *inside = scope;
        return scope.mzmlName(tok.qname);
      }
      Internal::NamespaceScope own = scope;
      own.enter(tok.attributes, depth);
      const std::string_view name = own.mzmlName(tok.qname);
      if (inside) *inside = std::move(own);
      return name;
    }

    // The namespaces inside one element read on its own, from those in scope around it (copied
    // only when the element declares some), and the depth reached in it.
    class ElementScope
    {
    public:
      ElementScope(const Internal::NamespaceScope& outer, std::size_t depth) : scope_(&outer), outer_depth_(depth), depth_(depth) {}
      ElementScope(const ElementScope&) = delete;
      ElementScope& operator=(const ElementScope&) = delete;

      /// The mzML name of a tag (empty for other markup and other namespaces); call it for each in turn.
      std::string_view name(const Token& tok)
      {
        if (tok.kind == MarkupKind::StartTag)
        {
          if (tok.attributes.find("xmlns") != std::string_view::npos)
          {
            if (scope_ != &own_)
            {
              own_ = *scope_;
              scope_ = &own_;
            }
            own_.enter(tok.attributes, depth_ + 1);
          }
          const std::string_view n = scope_->mzmlName(tok.qname);
          if (!tok.self_closing)
          {
            ++depth_;
            open_.emplace_back(tok.qname);
          }
          else if (scope_ == &own_) own_.leave(depth_);
          return n;
        }
        if (tok.kind != MarkupKind::EndTag) return {};
        // An end tag closes the element open last, by the same name; anything else is
        // markup that does not parse (a stray or doubled end tag, a start tag lost).
        if (open_.empty() || open_.back() != tok.qname)
        {
          if (mismatch_.empty())
          {
            mismatch_ = "the end tag '</" + std::string(tok.qname) + ">' " +
                        (open_.empty() ? std::string("follows the element's end")
                                       : "does not close the open '<" + open_.back() + ">'");
          }
        }
        else
        {
          open_.pop_back();
        }
        const std::string_view n = scope_->mzmlName(tok.qname);
        if (depth_ > 0) --depth_;
        if (scope_ == &own_) own_.leave(depth_);
        return n;
      }

      /// Whether the element it began in has ended.
      bool closed() const { return depth_ == outer_depth_; }

      /// Why the tags read so far do not nest; empty while they do.
      const std::string& mismatch() const { return mismatch_; }

    private:
      const Internal::NamespaceScope* scope_;
      Internal::NamespaceScope own_;
      std::size_t outer_depth_, depth_;
      std::vector<std::string> open_; // qualified names of the elements open inside
      std::string mismatch_;
    };
  }

  class IndexedMzMLFile::Source
  {
  public:
    int fd = -1;
    std::unique_ptr<GzipRandomAccess> inflated;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
      if (fd >= 0) ::close(fd);
    }

    // Reads up to `length` bytes at `offset`, appending to `out`; returns how many came.
    std::size_t readAt(std::uint64_t offset, std::size_t length, std::string& out)
    {
      std::size_t old = out.size();
      if (inflated)
      {
        out.resize(old + length);
        out.resize(old + inflated->read(offset, &out[old], length));
        return out.size() - old;
      }
      // By offset, without a shared file position: threads read side by side.
      out.resize(old + length);
      std::size_t got = 0;
      while (got < length)
      {
        const ssize_t r = ::pread(fd, &out[old + got], length - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      out.resize(old + got);
      return got;
    }
  };

  struct IndexedMzMLFile::Item
  {
    Entry entry;
    Internal::NamespaceScope scope; // of the item's list
    std::size_t list_depth = 0;
    std::shared_ptr<const ParamGroups> groups;
  };
}
