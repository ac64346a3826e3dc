// Output files that appear complete or not at all.
#pragma once

#include <varnel/core/datastructures/String.h>

#include <memory>
#include <ostream>
#include <streambuf>

namespace Varnel
{
  /// An output file that appears complete or not at all.
  ///
  /// Everything is written to a new temporary file beside the target, named `.NAME.XXXXXX.tmp`
  /// (created exclusively, never through a symbolic link), and commit() flushes it, syncs it to
  /// disc and renames it over the target. Until then the target (an older version of the file,
  /// or the input being read) stays as it was; a failed or abandoned write removes the temporary
  /// file. A process killed outright (SIGKILL, a crash) may leave one behind, recognisable by its
  /// name; a program that calls removeTemporariesOnSignals() leaves none on SIGINT, SIGTERM or
  /// SIGHUP.
  ///
  /// A target that exists and is neither a regular file nor a directory (a device such as
  /// /dev/null, a pipe) cannot be replaced: it is written directly. A symbolic link as the target
  /// is replaced by the file, never followed into what it points at; a replaced regular file keeps
  /// its permission bits.
  class AtomicOutputFile
  {
  public:
    /// Creates the temporary file. Raises Exception::UnableToCreateFile when it cannot be created
    /// (no such directory, not writable, the target is a directory).
    explicit AtomicOutputFile(const String& target);
    /// Removes the temporary file unless commit() succeeded.
    ~AtomicOutputFile();

    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    /// The buffered stream to write the content to; it fails (badbit) once a write is refused.
    std::ostream& stream() { return stream_; }
    std::streambuf* rdbuf() { return stream_.rdbuf(); }

    /// Flushes, syncs and closes the temporary file and renames it over the target. Raises
    /// Exception::UnableToCreateFile (the temporary file is then gone, the target untouched) when
    /// any of it fails or the stream has failed before. Does nothing once committed.
    void commit();
    /// Drops what was written: the temporary file goes, the target stays as it was. Writing
    /// afterwards fails, as it does after commit().
    void discard() noexcept;

    /// Why the system refused a write ("No space left on device"), or empty while none was.
    std::string writeError() const;

    bool committed() const { return committed_; }
    const String& target() const { return target_; }
    /// Where the content goes until commit(): the temporary file, or the target itself when it
    /// is written directly.
    const String& workingPath() const { return working_; }

    /// True when both paths exist and name the same file (same device and inode, links followed):
    /// a program whose output is its own input can refuse before it starts.
    static bool sameFile(const String& a, const String& b);

    /// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the temporary file of every
    /// AtomicOutputFile of the process not yet committed or discarded, then end the process with
    /// status 128 + the signal number (130, 143, 129), as a shell reports an interrupted command.
    /// For programs: a library caller with handlers of its own does not call it. The handler only
    /// unlinks names recorded beforehand in a fixed table, so it is safe on any thread at any time.
    static void removeTemporariesOnSignals();

    /// While alive, one more path that those handlers remove: a file, or a directory (removed
    /// after the files, once they have left it empty). For scratch space of a program's own.
    class RemovedOnSignal
    {
    public:
      explicit RemovedOnSignal(const String& path);
      ~RemovedOnSignal();
      RemovedOnSignal(const RemovedOnSignal&) = delete;
      RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

    private:
      int slot_;
    };

  private:
    class FdBuf;

    [[noreturn]] void fail_(const std::string& reason);

    String target_;
    String working_;
    bool direct_ = false;
    bool committed_ = false;
    bool open_ = true;
    int pending_slot_ = -1; ///< its entry among the files a signal removes, or -1
    std::unique_ptr<FdBuf> buf_;
    std::ostream stream_;
  };
}
