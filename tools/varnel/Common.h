// Shared pieces of the varnel command: exit statuses and failures, the common options, number
// lists, standard input as a file, messages, the input checks and the progress line.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Varnel::Cli
{
  /// Exit statuses of every subcommand: a workflow can tell a retry (3) from a fix (1, 2).
  enum Status
  {
    OK = 0,
    PROBLEMS = 1, ///< validate found something wrong
    USAGE = 2,    ///< bad usage: the command line is wrong
    FAILURE = 3   ///< an input could not be read or an output not written
  };

  /// The exit statuses and what each means, for the help and the manual page.
  struct StatusText
  {
    const char* status;
    const char* meaning;
  };
  const std::vector<StatusText>& statusTexts();

  /// What `--help` says about the exit statuses, on one line.
  const std::string& statusHelp();

  /// A failure that ends the subcommand with status 3; the message is one line for stderr.
  class Failure : public std::runtime_error
  {
  public:
    using std::runtime_error::runtime_error;
  };

  /// Options every subcommand shares: -q, --json and --threads (or VARNEL_THREADS).
  struct CommonOptions
  {
    bool quiet = false;
    bool json = false;
    unsigned threads = 0; ///< 0: the library's default
  };

  /// Adds the shared options to a subcommand, with its own text for what -q and --json leave
  /// out or print, and applies them (quiet, thread count) once parsed, before the subcommand
  /// runs. Every subcommand calls it.
  void addCommonOptions(CLI::App& app, CommonOptions& o, const std::string& quiet_help, const std::string& json_help);

  /// The footer of a subcommand's help: its examples, then the exit statuses.
  std::string helpFooter(const std::vector<std::string>& examples);

  /// A check for a count or position: a whole number of at least `min`, with a message that
  /// says so (CLI11's own names the largest double).
  CLI::Validator atLeast(long long min);

  /// Positions or scan numbers: "0-9,20,100-" (an open end runs to the last).
  struct NumberList
  {
    struct Range
    {
      std::uint64_t lo, hi;
      bool single() const { return lo == hi; }
    };
    std::vector<Range> ranges;
    bool empty() const { return ranges.empty(); }
    bool contains(std::uint64_t v) const;
    /// A single number, not a list or a range.
    bool single() const { return ranges.size() == 1 && ranges[0].single(); }
  };

  /// The list `text` gives; a CLI::ValidationError naming `what` when it is none.
  NumberList parseNumberList(const std::string& text, const char* what);

  /// Standard input or output named on the command line.
  inline bool isStdio(const std::string& name) { return name == "-"; }

  /// For "-": copies standard input into an unnamed temporary file (nothing to clean up, even
  /// when the process is killed) and returns a path to it that lasts as long as the process;
  /// any other name is returned as it is. The readers make several passes over a file and may
  /// seek in it, which a pipe does not allow.
  std::string readablePath(const std::string& name);

  /// With --quiet, the library's warnings are not shown either (errors still are).
  void setQuiet(bool quiet);
  bool quiet();

  /// One line on standard error, prefixed "varnel: ", line breaks flattened.
  void message(const std::string& text);

  /// The reason a library (or standard) exception gives, on one line.
  std::string reason(const std::exception& e);

  /// "cannot read 'FILE': reason" for an exception raised while reading `file`.
  Failure readFailure(const std::string& file, const std::exception& e);

  /// Raises Failure unless `file` is an existing readable regular file.
  void requireInput(const std::string& file);

  /// Raises Failure when `output` names the same file as `input` (same device and inode; also
  /// through links), so a command never writes over what it reads.
  void refuseSameFile(const std::string& input, const std::string& output);

  /// A progress line on standard error ("label [====      ]  42%"): the share of the input file
  /// read so far, in bytes, as the position of this process's open descriptor of it tells (for
  /// a compressed file, of the compressed bytes). Drawn only when standard error is a terminal,
  /// not quiet, and the work has gone on for over a second. Cleared by finish().
  class Progress
  {
  public:
    Progress(std::string label, const std::string& input, bool quiet);
    ~Progress();
    /// Called as the work goes on; looks at the input at most ten times a second.
    void update();
    void finish();

  private:
    /// The read position in the input, or -1 when no descriptor of it is open.
    long long position_();

    std::string label_;
    std::uint64_t size_ = 0;
    unsigned long long device_ = 0, inode_ = 0;
    int fd_ = -1;
    bool enabled_;
    bool drawn_ = false;
    int last_percent_ = -1;
    std::chrono::steady_clock::time_point start_, last_look_;
  };

  /// Size of a file in bytes (0 when it cannot be told).
  std::uint64_t fileSize(const std::string& file);

  /// "12.3 MB", "512 bytes".
  std::string humanBytes(std::uint64_t bytes);
}
