// The container reader: turning an open, recognised input into the stream
// the inflater reads.
#pragma once

#include <cstdio>

#include "codec/stream_pipes.h"
#include "format/formats.h"

/// Goes on reading @p input, of which the first @p got bytes (at most two)
/// are already in @p first_bytes, for an input of @p kind: a container's
/// game header is read past (the 1173 length field too) and the rest is
/// handed on as raw DEFLATE data; a zlib stream keeps its wrapper, with the
/// bytes already read in front. Nothing is read twice and @p input is never
/// repositioned, so a pipe serves as well as a file. A file shorter than its
/// header simply reaches its end. The caller checks @p input's error
/// indicator afterwards.
/// @param game_header optional, room for MAX_GAME_HEADER_LENGTH bytes:
///   receives the game header of a container (the bytes already read and
///   those passed over; zeros where the file ended first).
PrefixedSource prepare_recognised_input(std::FILE* input, InputKind kind,
                                        const unsigned char* first_bytes, std::size_t got,
                                        unsigned char* game_header = nullptr);
