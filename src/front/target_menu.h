// Staging an input that matches no header, and the one-key menu that asks
// what to make of it.
#pragma once

#include <cstdio>
#include <string>

#include "codec/status_report.h"
#include "format/formats.h"

/// The menu as it appears on the screen, without its line end.
constexpr const char* TARGET_MENU_TEXT =
    "Target Game:\n2:\tGE,BK, etc...\n3:\tPerfect Dark\n\npress [spacebar] to quit";

/// Copies the whole of @p input into a new staging file, closes @p input and
/// returns the staging file positioned at its first byte. @p first_bytes
/// holds the @p got bytes (at most two) already read from the start of
/// @p input. A file that can seek is copied from its first byte, whatever
/// its position, for exactly the length it has when measured; a pipe, a FIFO
/// or a terminal is copied to its end behind the bytes already read. On
/// failure writes a message naming @p input_name to standard error, closes
/// both files and returns null.
/// @p staging_report says how a staging file that cannot be made is told.
std::FILE* stage_input(std::FILE* input, const std::string& input_name,
                       const unsigned char* first_bytes, std::size_t got,
                       StagingReport staging_report = STAGING_REPORT_FIXED);

/// Clears the console, shows the menu and reads keys until one of them
/// chooses: '2' gives MODE_PACK_1172, '3' MODE_PACK_1173, '0' MODE_UNPACK,
/// with @p staging left open. The space bar closes @p staging and gives
/// MODE_UNSET. When no key can be read, @p staging is closed, @p no_key is
/// set and the result is MODE_UNSET.
Mode choose_target(std::FILE* staging, bool* no_key);
