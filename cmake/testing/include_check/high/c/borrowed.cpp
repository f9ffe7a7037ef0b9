#include "high/c/borrowed.h"
