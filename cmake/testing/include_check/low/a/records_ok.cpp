// A header without code may be included from anywhere.
#include "high/c/records.h"
