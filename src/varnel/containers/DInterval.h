// The old place of DInterval, which the core layer needs (PeakFileOptions holds intervals).
#pragma once

#include <varnel/core/datastructures/DInterval.h>
