// The slice writer as slicerec and centresweep call it.
#pragma once

#include <string>

#include "slice_store.h"
#include "status.h"

// Stores the slice that store last scaled as the 16-bit TIFF file name,
// mapped between extremes, with the slice comment of record
// (SliceStore::Store). On failure the messages end "<name> : file not
// stored." and no partial file is left.
Status StoreTiffFile(SliceStore* store, const std::string& name, const SliceRecord& record,
                     const SliceExtremes& extremes);
