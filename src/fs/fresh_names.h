// How fresh names are found for the files and links that the file layer
// makes beside others (shared by every system's file layer; never by the
// layers above it).
#pragma once

/// How often a fresh name is tried, for a new file or a link, before giving
/// up: a name that exists by chance is passed over for the next one.
constexpr int NAME_ATTEMPTS = 100;
