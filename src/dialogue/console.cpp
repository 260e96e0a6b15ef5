#include <cstdio>

#include "convert/messages.h"
#include "dialogue/console.h"
#include "dialogue/console_shared.h"

int key_from_standard_input() {
  const int c = std::getc(stdin);
  return c == EOF ? KEY_NONE : c;
}

void pause_with_own_request() {
  do {
    write_output("Press any key to continue . . . ");
  } while (console_read_key() == KEY_CONTINUED);
  write_output("\n");
  std::fflush(stdout);
}
