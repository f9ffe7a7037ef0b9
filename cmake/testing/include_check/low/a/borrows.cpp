// Builds high/c/borrowed.cpp itself (see CMakeLists.txt).
#include "high/c/borrowed.h"
