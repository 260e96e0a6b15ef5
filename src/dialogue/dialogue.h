// The dialogue: one run of the tool as a person at a console has it, from
// the input path to the closing pause.
#pragma once

/// Runs the dialogue: takes the last argument (or a typed line) as the
/// input, unpacks a recognised container or zlib stream into a ".bin" file
/// or asks what to pack plain data into, then writes the closing line and
/// pauses. Returns the process's exit status.
int run_dialogue(int argc, char** argv);
