// How fresh names are found for the files and links that the file layer
// makes beside others (shared by every system's file layer; never by the
// layers above it).
#pragma once

#include <string>

/// How often a fresh name is tried, for a new file or a link, before giving
/// up: a name that exists by chance is passed over for the next one.
constexpr int NAME_ATTEMPTS = 100;

/// A fresh name, ".tavrelo-PID-N", for a file or a folder of the tool's own
/// beside the user's: a finished file linked in beside its final name for
/// the moment before it is renamed over it, and the folders an extraction
/// makes and sets aside. The one generator of the process: N counts up for
/// every thread, so that no two calls give one name, and the name is the one
/// that a killed run may leave behind.
std::string fresh_link_name();
