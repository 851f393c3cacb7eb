// Fuzz target: a .table data file as the import reads it (column names, then
// the kinds of every column's values), and the columns defined from it.
#include <cstddef>
#include <cstdint>

#include "testing/fuzz_file.h"
#include "ui/tabs/table_tab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  j8::testing::TFuzzFile file(data, size);
  j8::TTableFindings findings;
  if (!j8::ReadTableFindings(file.Path(), findings)) return 0;
  j8::TTabInfo tab;
  (void)j8::DefineColumns(tab, findings);
  return 0;
}
