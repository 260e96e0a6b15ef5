// The option mode: the command line for scripts and build systems. Nothing is
// asked and nothing waits; each FILE is converted, tested or listed in turn.
#pragma once

/// True when the arguments start the option mode: an argument before any
/// "--" begins with '-' and is more than "-" alone. Any other command line
/// is the dialogue's.
bool starts_option_mode(int argc, char** argv);

/// Runs the command line of @p argv. Returns 0 when every FILE went well, 1
/// when any failed (each failure is reported and the next FILE still done),
/// 2 for a usage error (nothing read, nothing written).
int run_option_mode(int argc, char** argv);
