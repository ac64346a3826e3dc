// The old place of DPosition, which the core layer needs (PeakFileOptions holds intervals).
#pragma once

#include <varnel/core/datastructures/DPosition.h>
