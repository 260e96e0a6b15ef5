// The one-key menu that asks what to make of plain data.
#pragma once

#include <functional>

#include "format/formats.h"

/// The menu as it appears on the screen, without its line end.
constexpr const char* TARGET_MENU_TEXT =
    "Target Game:\n2:\tGE,BK, etc...\n3:\tPerfect Dark\n\npress [spacebar] to quit";

/// Clears the console, shows the menu and reads keys until one of them
/// chooses: '2' gives MODE_PACK_1172, '3' MODE_PACK_1173, '0' MODE_UNPACK.
/// The space bar gives MODE_UNSET. When no key can be read, @p no_key is
/// set and the result is MODE_UNSET. A @p heading that is set is called
/// after each clearing, before the menu: it tells whose menu it is.
Mode choose_target(const std::function<void()>& heading, bool* no_key);
