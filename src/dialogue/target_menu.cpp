#include "dialogue/target_menu.h"

#include <cstdio>

#include "convert/messages.h"
#include "dialogue/console.h"

Mode choose_target(const std::function<void()>& heading, bool* no_key) {
  *no_key = false;
  Mode mode = Mode::MODE_UNSET;
  while (mode == Mode::MODE_UNSET) {
    console_clear();
    output_line_ended();
    if (heading) {
      heading();
    }
    write_output("%s\n", TARGET_MENU_TEXT);
    switch (console_read_key()) {
      case KEY_NONE:
        *no_key = true;
        return Mode::MODE_UNSET;
      case ' ':
        return Mode::MODE_UNSET;
      case '0':
        mode = Mode::MODE_UNPACK;
        break;
      case '2':
        mode = Mode::MODE_PACK_1172;
        break;
      case '3':
        mode = Mode::MODE_PACK_1173;
        break;
      default:
        break;  // not a choice: clear and ask again
    }
  }
  return mode;
}
