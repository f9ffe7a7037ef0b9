#include "low/b/b.h"
#include "low/a/a.h"
