// Every line the tool writes to standard error goes through here, in one
// shape, "Tavrelo: FILE: what went wrong", and every run ends with one of a
// few exit statuses. Each call formats its text printf-style and adds the
// line end itself; the layers below convert/ print nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

/// Prefix of every message the tool writes to standard error.
constexpr const char* MESSAGE_PREFIX = "Tavrelo: ";

/// Exit statuses of a run.
enum ExitStatus {
  EXIT_STATUS_OK = 0,      ///< all went well, or the user quit in the menu
  EXIT_STATUS_FAILED = 1,  ///< something failed; a message on standard error says what
  EXIT_STATUS_USAGE = 2,   ///< the option mode's words are not a valid command
};

// Formats are checked as the C library of the build formats them: GCC's
// gnu_printf also where the system's own printf would be Windows' older one.
#if defined(__clang__)
#define TAVRELO_PRINTF(format_index) __attribute__((format(printf, format_index, format_index + 1)))
#elif defined(__GNUC__)
#define TAVRELO_PRINTF(format_index) \
  __attribute__((format(gnu_printf, format_index, format_index + 1)))
#else
#define TAVRELO_PRINTF(format_index)
#endif

/// Writes "Tavrelo: FILE: TEXT" and a line end to standard error: a
/// failure, of the work whose messages are held or watched (HoldMessages)
/// where the call is made, which can then end as nothing but failed.
void report(const std::string& file, const char* format, ...) TAVRELO_PRINTF(2);

/// Writes "Tavrelo: FILE: WHAT: REASON" as report() does, REASON being the
/// system's text for @p error_number.
void report_errno(const std::string& file, const char* what, int error_number);

/// Writes "Tavrelo: FILE: WHAT: REASON" for a read that failed, as
/// report_errno() does, REASON being "the file ended early" for an
/// @p error_number of 0 (an input shorter than it was measured).
void report_read_error(const std::string& file, const char* what, int error_number);

/// Writes "Tavrelo: TEXT" (no file), a failure as report() tells one. A line end that
/// begins @p format comes before the prefix, so that the line stands apart
/// from what the screen shows above it.
void report_run(const char* format, ...) TAVRELO_PRINTF(1);

/// Writes "Tavrelo: FILE: warning: TEXT" and a line end: something the user
/// should know of a conversion that still worked. Silenced by set_quiet();
/// the run's status is not touched.
void warn(const std::string& file, const char* format, ...) TAVRELO_PRINTF(2);

/// Writes "Tavrelo: FILE: TEXT" and a line end, TEXT in words of its own:
/// like warn(), silenced with it, and the run's status not touched.
void notice(const std::string& file, const char* format, ...) TAVRELO_PRINTF(2);

/// Writes "Tavrelo: TEXT", a line end and the hint to --help: the option
/// mode's words are no valid command, a failure as report() tells one.
/// Returns EXIT_STATUS_USAGE.
int report_usage(const char* format, ...) TAVRELO_PRINTF(1);

/// Writes one of the unprefixed lines of standard error that tell what a
/// run did when asked to (-v's "IN -> OUT: ..." and "NAME: OK"), with its
/// line end. Never silenced.
void tell(const char* format, ...) TAVRELO_PRINTF(1);

/// Writes "Tavrelo: TEXT" and a line end, like notice() but naming no file
/// before a colon ("Tavrelo: game.1172 -> game.bin"): silenced with it.
void inform(const char* format, ...) TAVRELO_PRINTF(1);

/// Writes a row of a listing to standard output with its line end, and
/// sends it at once.
void list_row(const char* format, ...) TAVRELO_PRINTF(1);

/// Writes a text of a door's own to standard output as it stands (a
/// prompt, the menu, the statistics line), after the progress line is
/// erased. A text that does not end its line leaves it open: a message
/// that follows on the same screen or file then starts on a line of its
/// own.
void write_output(const char* format, ...) TAVRELO_PRINTF(1);

/// Ends a line that a text of ours left open on standard output, with a
/// line end on standard error, when the two show on one screen or file.
/// begin_message() does it; the progress line does it before it is drawn.
void end_output_line();

/// Says that what stands on standard output's last line has been ended by
/// something other than the tool's own text (a line typed at a terminal,
/// whose echo ends it; a cleared screen).
void output_line_ended();

/// @p name as a message shows it: control bytes as C escapes ("\n", "\t",
/// "\r") or "\xHH", so that a name never splits a line; a backslash and
/// every other byte stay as they are. The name on disk is not touched.
std::string shown(const std::string& name);

/// Writes @p text to standard error as it stands: a text of the dialogue's
/// own with its line ends in it: a failure, as report() tells one.
void report_text(const char* text);

/// Flushes standard output before a message goes to standard error, so that
/// on a screen the two never cut into each other. Every call above does it.
void begin_message();

/// Runs @p body while no line of any thread can reach the streams: the
/// progress line is drawn so, never into the middle of a message.
void with_streams_held(const std::function<void()>& body);

/// Silences every warning and notice for the rest of the run (@p quiet
/// true), or lets them through again. Errors are always told.
void set_quiet(bool quiet);

/// What one piece of work said: held until its turn when it is one of
/// several at once (-j), its lines for standard error and its rows for
/// standard output in the order they were written; or, for work done where
/// it stands, passed on at once. Either way it keeps whether a failure of
/// the work was told (report() and its kin), so that the work's verdict
/// reads it: no work ends done once its failure was told.
class HeldMessages {
 public:
  /// What is held: the lines (@p hold_lines), or only whether a failure
  /// was told, the lines going on to where they went before.
  HeldMessages() = default;
  explicit HeldMessages(bool hold_lines) : hold_lines_(hold_lines) {}

  /// Adds a whole line (with its line end) for standard output
  /// (@p to_output) or standard error, which tells a failure of the work
  /// when @p failure; from any thread.
  void add(bool to_output, std::string text, bool failure = false);
  /// Writes everything held, in order, and forgets it. A failure that it
  /// told is told again with it: of the work that releases it.
  void release();
  /// Whether a failure of the work has been told through it.
  bool failed() const;

 private:
  friend class HoldMessages;

  struct Line {
    bool to_output;  ///< for standard output, else standard error
    std::string text;
    bool failure;  ///< a failure told
  };
  bool hold_lines_ = true;
  bool failed_ = false;
  /// Where the lines go that are not held: the holder of the work around
  /// this one, or (null) the streams.
  HeldMessages* outer_ = nullptr;
  std::vector<Line> pieces_;
};

/// While it lives, every line and row that the calling thread's work
/// writes through the calls above goes into @p held instead (to be held, or
/// watched for a failure and passed on): on this thread, and on every
/// thread that runs work of it for run_jobs (process/jobs.h), which hands
/// the work's holder on with it.
class HoldMessages {
 public:
  explicit HoldMessages(HeldMessages& held);
  ~HoldMessages();
  HoldMessages(const HoldMessages&) = delete;
  HoldMessages& operator=(const HoldMessages&) = delete;

 private:
  HeldMessages* outer_;  ///< what held the work's lines before
};

#undef TAVRELO_PRINTF
