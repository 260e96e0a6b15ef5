// A door reaches the codec under the conversion's name: the header it
// includes holds nothing but the codec's.
#include "convert/trials.h"
