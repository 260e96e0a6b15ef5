/*
 * Redraws the menu and reads one key per pass until a key settles the mode or ends the menu,
 * leaving the packing keys to the format table.
 */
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
    const int key = console_read_key();
    switch (key) {
      case KEY_NONE:
        *no_key = true;
        return Mode::MODE_UNSET;
      case ' ':
        return Mode::MODE_UNSET;
      case '0':
        mode = Mode::MODE_UNPACK;
        break;
      default: {
        // A format's own key packs into it; any other asks again.
        const FormatDescription* format = format_packed_with_key(key);
        // Null leaves mode at MODE_UNSET, so the loop clears the screen and asks again.
        if (format != nullptr) {
          mode = format->pack_mode;
        }
        break;
      }
    }
  }
  return mode;
}
