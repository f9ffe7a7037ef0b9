// The test target links low_a only.
#include "low/a/a.h"
#include "low/b/b.h"
