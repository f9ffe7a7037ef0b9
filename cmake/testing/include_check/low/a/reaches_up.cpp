// Includes a header of a target it does not link.
#include "high/c/c.h"
