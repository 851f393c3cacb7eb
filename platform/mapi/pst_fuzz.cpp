// Fuzz target: the bytes as a personal-folder file read through the MAPI
// layer: the store, its folder tree (a bounded number of folders), each
// folder's contents rows, and each message opened with its properties,
// recipients and attachments (their data, and embedded messages one level
// down).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/mapi.h"
#include "testing/fuzz_file.h"

namespace {

using namespace j8::mapi;

// These tags are asked for on outer and embedded messages alike, because ReadMessage calls itself
// for the latter.
const std::vector<uint32_t> kMessageTags = {PR_SUBJECT_A, PR_SENDER_NAME_A, PR_BODY_A, PR_MESSAGE_CLASS_A,
                                            PR_LAST_MODIFICATION_TIME, PR_DISPLAY_NAME_A};

// Runs every read path of one message and drops the values and most status codes, since only the
// reading itself matters here. The contents loop starts it at depth 0. An embedded message is read
// at depth 1, where attachments still have their data read but are not opened as messages.
void ReadMessage(IMessage& m, int depth) {
  TRow v;
  m.GetProps(kMessageTags, v);
  std::string text;
  m.OpenPropertyText(PR_BODY_A, 1 << 16, text);
  std::vector<TRow> rows;
  std::unique_ptr<IMapiTable> recipients;
  if (m.GetRecipientTable(recipients) == j8::plat::S_OK && recipients) {
    recipients->SetColumns({PR_DISPLAY_NAME_A, PR_ENTRYID});
    recipients->QueryRows(50, rows);
  }
  std::unique_ptr<IMapiTable> attachments;
  if (m.GetAttachmentTable(attachments) != j8::plat::S_OK || !attachments) return;
  attachments->SetColumns({PR_ATTACH_NUM, PR_ATTACH_DATA_OBJ, PR_ATTACH_LONG_FILENAME_A});
  attachments->QueryRows(20, rows);
  for (const TRow& a : rows) {
    // Cell 0 is PR_ATTACH_NUM because SetColumns named it first; without a usable number there is
    // nothing to open.
    if (a.empty() || a[0].IsError()) continue;
    std::unique_ptr<IAttach> at;
    if (m.OpenAttach(static_cast<uint32_t>(a[0].Int), at) != j8::plat::S_OK || !at) continue;
    TRow av;
    at->GetProps({PR_ATTACH_LONG_FILENAME_A, PR_ATTACH_DATA_BIN}, av);
    std::string data;
    at->OpenPropertyText(PR_ATTACH_DATA_BIN, 1 << 16, data);
    std::unique_ptr<IMessage> inner;
    if (depth < 1 && at->OpenEmbeddedMessage(inner) == j8::plat::S_OK && inner) ReadMessage(*inner, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Being declared first, it is destroyed last, after the session, store and tables opened from
  // its path.
  j8::testing::TFuzzFile file(data, size);
  std::unique_ptr<IMapiSession> session;
  std::string error;
  if (OpenPstSession(file.Path(), session, error) != j8::plat::S_OK || !session) return 0;
  std::unique_ptr<IMapiTable> stores;
  if (session->GetMsgStoresTable(stores) != j8::plat::S_OK || !stores) return 0;
  stores->SetColumns({PR_DISPLAY_NAME_A, PR_ENTRYID});
  std::vector<TRow> rows;
  stores->QueryRows(10, rows);
  // The size test must precede the index: cell 1 is the entry id, second in the SetColumns order.
  if (rows.empty() || rows[0].size() < 2 || rows[0][1].IsError()) return 0;
  std::shared_ptr<IMsgStore> store;
  if (session->OpenMsgStore(rows[0][1].Bytes, store) != j8::plat::S_OK || !store) return 0;
  TRow v;
  store->GetProps({PR_IPM_SUBTREE_ENTRYID, PR_DISPLAY_NAME_A}, v);
  if (v.empty() || v[0].IsError()) return 0;
  std::deque<std::string> folders{v[0].Bytes};
  // The queue makes the walk breadth-first. No visited set is kept, so a folder listing itself as
  // a child would be queued again without end; the count of 64 stops that. Folders that fail to
  // open also use up a turn, since continue still runs the increment.
  for (int opened = 0; !folders.empty() && opened < 64; ++opened) {
    std::unique_ptr<IMapiFolder> folder;
    // A copy, because pop_front destroys the element it came from.
    const std::string id = folders.front();
    folders.pop_front();
    if (store->OpenFolder(id, folder) != j8::plat::S_OK || !folder) continue;
    folder->GetProps({PR_DISPLAY_NAME_A, PR_CONTENT_COUNT, PR_SUBFOLDERS}, v);
    std::unique_ptr<IMapiTable> table;
    if (folder->GetHierarchyTable(table) == j8::plat::S_OK && table) {
      table->SetColumns({PR_DISPLAY_NAME_A, PR_ENTRYID});
      table->QueryRows(64, rows);
      for (const TRow& r : rows)
        if (r.size() == 2 && !r[1].IsError()) folders.push_back(r[1].Bytes);
    }
    if (folder->GetContentsTable(table) != j8::plat::S_OK || !table) continue;
    table->SetColumns({PR_MESSAGE_CLASS_A, PR_ENTRYID, PR_LAST_MODIFICATION_TIME});
    table->QueryRows(32, rows);
    for (const TRow& r : rows) {
      // Three columns were asked for, so a row of another size is skipped before its entry id in
      // cell 1 is used.
      if (r.size() != 3 || r[1].IsError()) continue;
      std::unique_ptr<IMessage> m;
      if (folder->OpenMessage(r[1].Bytes, m) == j8::plat::S_OK && m) ReadMessage(*m, 0);
    }
  }
  return 0;
}
