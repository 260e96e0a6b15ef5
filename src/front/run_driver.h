// One run of the tool, from the input path to the closing pause.
#pragma once

/// Exit statuses of a run.
enum ExitStatus {
  EXIT_STATUS_OK = 0,      ///< the conversion worked, or the user quit in the menu
  EXIT_STATUS_FAILED = 1,  ///< something failed; a message on standard error says what
};

/// Runs the tool: takes the last argument (or a typed line) as the input,
/// unpacks a recognised container or zlib stream into a ".bin" file or asks
/// what to pack plain data into, then writes the closing line and pauses.
/// Returns the process's exit status.
int run_driver(int argc, char** argv);
