// Fuzz target: the same bytes as an Outlook Express folder tree
// ("folders.dbx") and as a folder file: the folders read whole and node by
// node, every message record walked, and the bodies of the first records
// read and parsed.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/dbx_file.h"
#include "mail/email_message.h"
#include "services/identity.h"
#include "testing/fuzz_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reader logs what does not hold to the data folder's scan log.
  const std::string folder = j8::testing::FuzzTempFolder();
  j8::SetDataPath(folder.empty() ? std::string("/nonexistent") : folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  j8::testing::TFuzzFile file(data, size);
  {
    j8::TOEFile tree(file.Path());
    j8::TOEFolderList whole, stepped;
    tree.ReadFolders(whole, nullptr);
    std::vector<uint32_t> pending;
    tree.ReadFolders(stepped, &pending);
    for (int guard = 0; guard < 100000 && !pending.empty(); ++guard) tree.ReadFolders(stepped, &pending);
  }
  j8::TOEFile folder(file.Path());
  j8::TOEMessageList records;
  std::vector<uint32_t> pending{0};
  for (int guard = 0; guard < 100000 && !pending.empty(); ++guard) folder.ReadMessagesStep(records, pending);
  for (size_t i = 0; i < records.size() && i < 8; ++i) {
    j8::TEmailMessage message(true);
    folder.ReadMessageBody(records[i].BodyOffset, message);
  }
  return 0;
}
