// --rebuild: the image that an extraction FOLDER was cut from, made again
// with the folder's edited files packed back into their slots.
#pragma once

#include <string>

#include "cli/options.h"

/// Rebuilds the image of the FOLDER @p name by @p line's options (-o, -f,
/// -v). Reports every failure; returns false when it failed.
bool rebuild_folder(const CommandLine& line, const std::string& name);
