// The old place of DIntervalBase, which the core layer needs (PeakFileOptions holds intervals).
#pragma once

#include <varnel/core/datastructures/DIntervalBase.h>
