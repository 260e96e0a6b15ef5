// convert lies below the front doors.
#include "dialogue/console.h"
