// Entry point of tavrelo: two front doors. Any argument that looks like an
// option (before a "--") opens the option mode for scripts, so that a
// mistyped one is told rather than taken for a file to convert; anything
// else, the dialogue.
#include "cli/option_mode.h"
#include "convert/messages.h"
#include "dialogue/dialogue.h"
#include "process/standard_streams.h"

int main(int argc, char** argv) {
  // Before anything is opened, by either door: a file must never take a
  // standard stream's place.
  const StandardStreamsResult streams = open_missing_standard_streams();
  if (!streams.ok) {
    report_errno(streams.device, "cannot be opened in place of a closed standard stream",
                 streams.error_number);
    return EXIT_STATUS_FAILED;
  }
  return starts_option_mode(argc, argv) ? run_option_mode(argc, argv) : run_dialogue(argc, argv);
}
