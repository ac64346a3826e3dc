// Kept so that code written against the old path still builds: the consumer interface lives
// with the containers it hands over, below the reader that feeds it.
#pragma once

#include <varnel/containers/IMSDataConsumer.h>
