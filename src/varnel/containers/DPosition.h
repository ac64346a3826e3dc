#pragma once

// DPosition lives in the core layer (PeakFileOptions holds intervals); this name stays for callers.
#include <varnel/core/datastructures/DPosition.h>
