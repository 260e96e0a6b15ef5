// The two front doors know nothing of each other.
#include "cli/options.h"
