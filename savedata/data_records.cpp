/*
 * Tells whether a saved table has no entries of its own; a record holding one empty nested record
 * is not empty.
 */
#include "savedata/data_records.h"

namespace qh {

bool DataRecord::empty() const {
  return boolsByName.empty() && boolsByIndex.empty() && numbersByName.empty() &&
         numbersByIndex.empty() && integersByName.empty() && integersByIndex.empty() &&
         stringsByName.empty() && stringsByIndex.empty() && tablesByName.empty() &&
         tablesByIndex.empty();
}

}  // namespace qh
