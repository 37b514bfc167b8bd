#include "utils/cancellation.h"

// The header holds the whole class; this file gives AUTOMOC a source to pair it with.
