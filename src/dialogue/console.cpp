/*
 * Key reading and the closing pause, built on standard streams and console_read_key.
 */
#include <cstdio>

#include "dialogue/console.h"
#include "dialogue/console_shared.h"

int key_from_standard_input() {
  const int c = std::getc(stdin);
  return c == EOF ? KEY_NONE : c;
}

void pause_with_own_request() {
  // KEY_NONE ends the loop too, so end of input cannot hang it.
  do {
    std::fputs("Press any key to continue . . . ", stdout);
  } while (console_read_key() == KEY_CONTINUED);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}
