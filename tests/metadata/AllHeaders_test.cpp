#include <varnel/FORMAT/MSNumpressCoder.h>
#include <varnel/core/metadata/ChromatogramSettings.h>
#include <varnel/core/metadata/ExperimentalSettings.h>
#include <varnel/core/metadata/MetaInfoDescription.h>
#include <varnel/core/metadata/PeakFileOptions.h>
#include <varnel/core/metadata/SpectrumSettings.h>
