#include "low/a/a.h"
