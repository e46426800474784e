/*
 * Passes the store's last scaled slice, the name, record and extremes to SliceStore::Store.
 */
#include "image_calls.h"

Status StoreTiffFile(SliceStore* store, const std::string& name, const SliceRecord& record,
                     const SliceExtremes& extremes) {
  return store->Store(name, record, extremes);
}
