#include "high/c/c.h"
// Reached through low_b.
#include "low/a/a.h"
