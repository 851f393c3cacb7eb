/*
 * Implements the MAPI session, store, folder, message, attachment and table interfaces on top of a
 * TStoreBackend and its nodes. A caller starts from the stores table, opens the store by entry id,
 * then goes from folders to messages to attachments; the objects share one TStoreState with the
 * backend and its record key. Opening a folder, message or attachment loads a snapshot of its
 * properties, which GetProps and OpenPropertyText then answer from. Entry ids join the record key
 * with a node id, and that is how a table row leads back to a node.
 */
#include "platform/mapi/mapi.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <set>
#include <type_traits>

namespace j8::mapi {

namespace {

struct TCodeName {
  uint32_t code;
  const char* name;
};

// MAPI's published values of the codes the logs name.
constexpr TCodeName kCodeNames[] = {
    {0x80004002u, "MAPI_E_INTERFACE_NOT_SUPPORTED"}, {0x80004005u, "MAPI_E_CALL_FAILED"},
    {0x8004010Bu, "MAPI_E_BUSY"}, {0x8004011Bu, "MAPI_E_CORRUPT_DATA"}, {0x8004060Bu, "MAPI_E_FOLDER_CYCLE"},
    {0x80040102u, "MAPI_E_NO_SUPPORT"}, {0x80040103u, "MAPI_E_BAD_CHARWIDTH"},
    {0x80040105u, "MAPI_E_STRING_TOO_LONG"}, {0x80040106u, "MAPI_E_UNKNOWN_FLAGS"},
    {0x80040107u, "MAPI_E_INVALID_ENTRYID"}, {0x80040108u, "MAPI_E_INVALID_OBJECT"},
    {0x80040109u, "MAPI_E_OBJECT_CHANGED"}, {0x8004010Au, "MAPI_E_OBJECT_DELETED"},
    {0x8004010Du, "MAPI_E_NOT_ENOUGH_DISK"}, {0x8004010Eu, "MAPI_E_NOT_ENOUGH_RESOURCES"},
    {0x8004010Fu, "MAPI_E_NOT_FOUND"}, {0x80040110u, "MAPI_E_VERSION"}, {0x80040111u, "MAPI_E_LOGON_FAILED"},
    {0x80040112u, "MAPI_E_SESSION_LIMIT"}, {0x80040113u, "MAPI_E_USER_CANCEL"},
    {0x80040114u, "MAPI_E_UNABLE_TO_ABORT"}, {0x80040115u, "MAPI_E_NETWORK_ERROR"},
    {0x80040116u, "MAPI_E_DISK_ERROR"}, {0x80040117u, "MAPI_E_TOO_COMPLEX"}, {0x80040118u, "MAPI_E_BAD_COLUMN"},
    {0x80040119u, "MAPI_E_EXTENDED_ERROR"}, {0x8004011Au, "MAPI_E_COMPUTED"},
    {0x8004011Cu, "MAPI_E_UNCONFIGURED"}, {0x8004011Du, "MAPI_E_FAILONEPROVIDER"},
    {0x8004011Eu, "MAPI_E_UNKNOWN_CPID"}, {0x8004011Fu, "MAPI_E_UNKNOWN_LCID"},
    {0x80040120u, "MAPI_E_PASSWORD_CHANGE_REQUIRED"}, {0x80040121u, "MAPI_E_PASSWORD_EXPIRED"},
    {0x80040122u, "MAPI_E_INVALID_WORKSTATION_ACCOUNT"}, {0x80040123u, "MAPI_E_INVALID_ACCESS_TIME"},
    {0x80040124u, "MAPI_E_ACCOUNT_DISABLED"}, {0x80040200u, "MAPI_E_END_OF_SESSION"},
    {0x80040201u, "MAPI_E_UNKNOWN_ENTRYID"}, {0x80040202u, "MAPI_E_MISSING_REQUIRED_COLUMN"},
    {0x80040301u, "MAPI_E_BAD_VALUE"}, {0x80040302u, "MAPI_E_INVALID_TYPE"},
    {0x80040303u, "MAPI_E_TYPE_NO_SUPPORT"}, {0x80040304u, "MAPI_E_UNEXPECTED_TYPE"},
    {0x80040305u, "MAPI_E_TOO_BIG"}, {0x80040306u, "MAPI_E_DECLINE_COPY"}, {0x80040307u, "MAPI_E_UNEXPECTED_ID"},
    {0x80040400u, "MAPI_E_UNABLE_TO_COMPLETE"}, {0x80040401u, "MAPI_E_TIMEOUT"},
    {0x80040402u, "MAPI_E_TABLE_EMPTY"}, {0x80040403u, "MAPI_E_TABLE_TOO_BIG"},
    {0x80040405u, "MAPI_E_INVALID_BOOKMARK"}, {0x80040500u, "MAPI_E_WAIT"}, {0x80040501u, "MAPI_E_CANCEL"},
    {0x80040502u, "MAPI_E_NOT_ME"}, {0x80040600u, "MAPI_E_CORRUPT_STORE"}, {0x80040601u, "MAPI_E_NOT_IN_QUEUE"},
    {0x80040602u, "MAPI_E_NO_SUPPRESS"}, {0x80040604u, "MAPI_E_COLLISION"},
    {0x80040605u, "MAPI_E_NOT_INITIALIZED"}, {0x80040606u, "MAPI_E_NON_STANDARD"},
    {0x80040607u, "MAPI_E_NO_RECIPIENTS"}, {0x80040608u, "MAPI_E_SUBMITTED"}, {0x80040609u, "MAPI_E_HAS_FOLDERS"},
    {0x8004060Au, "MAPI_E_HAS_MESSAGES"}, {0x80040700u, "MAPI_E_AMBIGUOUS_RECIP"},
    {0x80070005u, "MAPI_E_NO_ACCESS"}, {0x8007000Eu, "MAPI_E_NOT_ENOUGH_MEMORY"},
    {0x80070057u, "MAPI_E_INVALID_PARAMETER"},
};

// Rows made on demand, or kept, projected on the columns set.
class TRowTable : public IMapiTable {
 public:
  using Producer = std::function<HRESULT(int index, TPropMap& row)>;
  using TRows = std::shared_ptr<const std::vector<TPropMap>>;
  TRowTable(int count, Producer producer) : count_(std::max(count, 0)), producer_(std::move(producer)) {}
  // count_ is declared before rows_ and so is initialised first, while `rows` has not yet been
  // moved from. Swapping the two members would read the size through a null pointer.
  explicit TRowTable(TRows rows) : count_(static_cast<int>(rows->size())), rows_(std::move(rows)) {}

  HRESULT SetColumns(const std::vector<uint32_t>& tags) override {
    columns_ = tags;
    return plat::S_OK;
  }
  HRESULT GetRowCount(uint32_t& count) override {
    count = static_cast<uint32_t>(count_);
    return plat::S_OK;
  }
  HRESULT SeekRow(int bookmark, int rows) override {
    // Bookmark 0 counts from the first row, any other value from the current position, and the
    // result is held within the table. With 10 rows and position 4, SeekRow(1, -6) goes to 0 and
    // SeekRow(0, 25) to 10, the end.
    pos_ = std::clamp((bookmark == 0 ? 0 : pos_) + rows, 0, count_);
    return plat::S_OK;
  }
  HRESULT FindRowGreater(uint32_t tag, int64_t value) override {
    // Searches forward from the current position and stops on the match without stepping past it,
    // so the next QueryRows returns that row first. Rows that cannot be made or lack the property
    // are skipped. When nothing matches, the position is left at the end.
    for (; pos_ < count_; ++pos_) {
      TPropMap made;
      const TPropMap* row = Row(pos_, made);
      if (!row) continue;
      auto it = row->find(tag);
      if (it != row->end() && it->second.Int > value) return plat::S_OK;
    }
    return MAPI_E_NOT_FOUND;
  }
  HRESULT QueryRows(int count, std::vector<TRow>& rows) override {
    rows.clear();
    while (count-- > 0 && pos_ < count_) {
      TPropMap made;
      HRESULT hr = plat::S_OK;
      // The position moves on before the row is known to be good. A row that cannot be made ends
      // this call with its error, with the rows made so far still in `rows`, and the next call
      // continues behind it.
      const TPropMap* row = Row(pos_++, made, &hr);
      if (!row) return hr;
      TRow out;
      out.reserve(columns_.size());
      for (uint32_t tag : columns_) {
        auto it = row->find(tag);
        // A missing property still takes its place as an error value, so value i of a row belongs
        // to column i. Without a SetColumns call the rows come out empty.
        out.push_back(it != row->end() ? it->second : ErrorProp(PropId(tag), MAPI_E_NOT_FOUND));
      }
      rows.push_back(std::move(out));
    }
    return plat::S_OK;
  }

 private:
  // The row at `index`: a kept one, or one made into `made`; null (and the
  // producer's code in `hr`) when it cannot be made.
  const TPropMap* Row(int index, TPropMap& made, HRESULT* hr = nullptr) {
    // Kept rows are handed out in place, without a copy. The index is not checked here; both
    // callers test it against count_ first.
    if (rows_) return &(*rows_)[static_cast<size_t>(index)];
    const HRESULT r = producer_(index, made);
    if (hr) *hr = r;
    return plat::Failed(r) ? nullptr : &made;
  }
  int count_;
  TRows rows_;
  Producer producer_;
  std::vector<uint32_t> columns_;
  int pos_ = 0;
};

// GetProps over a property map, with the size rule for long values.
class TPropObject {
 public:
  // Gives one value per tag, in the order asked. A missing or oversized value becomes an error
  // value and the call returns a warning instead of a failure, so the other values can still be
  // used. The lookup is by full tag: the right id with another type is not found.
  HRESULT Get(const std::vector<uint32_t>& tags, TRow& values) {
    values.clear();
    bool errors = false;
    for (uint32_t tag : tags) {
      auto it = props_.find(tag);
      if (it == props_.end()) {
        values.push_back(ErrorProp(PropId(tag), MAPI_E_NOT_FOUND));
        errors = true;
      } else if (it->second.Bytes.size() > kBigProp) {
        values.push_back(ErrorProp(PropId(tag), MAPI_E_NOT_ENOUGH_MEMORY));
        errors = true;
      } else {
        values.push_back(it->second);
      }
    }
    return errors ? MAPI_W_ERRORS_RETURNED : plat::S_OK;
  }
  HRESULT Text(uint32_t tag, size_t limit, std::string& text) {
    text.clear();
    auto it = props_.find(tag);
    if (it == props_.end()) return MAPI_E_NOT_FOUND;
    const uint32_t type = PropType(tag);
    if (type != PT_STRING8 && type != PT_BINARY) return MAPI_E_NO_SUPPORT;
    text = it->second.Bytes;
    // A limit of 0 means the whole value. The cut counts bytes, not characters: a limit of 4 turns
    // "subject" into "subj".
    if (limit != 0 && text.size() > limit) text.resize(limit);
    return plat::S_OK;
  }
  TPropMap props_;
};

class TStoreState {
 public:
  // `backend` is declared before `key`, so it is already set when the key is read from it. The key
  // should be exactly 16 bytes: entry ids pad or cut it to that width, and an id is accepted only
  // if its 16 bytes equal this string.
  explicit TStoreState(std::shared_ptr<TStoreBackend> b) : backend(std::move(b)), key(backend->RecordKey()) {}
  std::shared_ptr<TStoreBackend> backend;
  std::string key;
};

class TMessage;

// One attachment, addressed by its owner node and its index there. Load fills the properties; the
// data and an embedded message are fetched from the owner only when asked for.
class TAttach : public IAttach {
 public:
  TAttach(std::shared_ptr<TStoreState> store, std::shared_ptr<TMapiNode> owner, int index)
      : store_(std::move(store)), owner_(std::move(owner)), index_(index) {}
  HRESULT Load() {
    const HRESULT hr = owner_->AttachmentProps(index_, props_.props_);
    // Set after the read, because a backend may replace the whole map, as the fake one does, and
    // would drop a number stored earlier.
    props_.props_[PR_ATTACH_NUM] = IntProp(PR_ATTACH_NUM, index_);
    return hr;
  }
  HRESULT GetProps(const std::vector<uint32_t>& tags, TRow& values) override { return props_.Get(tags, values); }
  HRESULT OpenPropertyText(uint32_t tag, size_t limit, std::string& text) override {
    // The data does not come from the loaded properties but straight from the owner. Callers use 0
    // for no limit while the backend takes its limit literally, hence SIZE_MAX.
    if (tag == PR_ATTACH_DATA_BIN) return owner_->AttachmentData(index_, limit == 0 ? SIZE_MAX : limit, text);
    return props_.Text(tag, limit, text);
  }
  HRESULT GetIDsFromNames(const TNamedProp& name, uint32_t& id) override {
    return store_->backend->IdOfName(name, id);
  }
  HRESULT OpenEmbeddedMessage(std::unique_ptr<IMessage>& message) override;

 private:
  std::shared_ptr<TStoreState> store_;
  std::shared_ptr<TMapiNode> owner_;
  int index_;
  TPropObject props_;
};

class TMessage : public IMessage {
 public:
  TMessage(std::shared_ptr<TStoreState> store, std::shared_ptr<TMapiNode> node)
      : store_(std::move(store)), node_(std::move(node)) {}
  HRESULT Load() {
    const HRESULT hr = node_->TakeProps(props_.props_);
    if (plat::Failed(hr)) return hr;
    // Node id 0 marks a message that cannot be reopened by id, such as an embedded one. It gets no
    // entry id, and asking for one yields an error value.
    if (node_->NodeId() != 0)
      props_.props_[PR_ENTRYID] = BinaryProp(PR_ENTRYID, MakeEntryId(store_->key, node_->NodeId()));
    return plat::S_OK;
  }
  HRESULT GetProps(const std::vector<uint32_t>& tags, TRow& values) override { return props_.Get(tags, values); }
  HRESULT OpenPropertyText(uint32_t tag, size_t limit, std::string& text) override {
    return props_.Text(tag, limit, text);
  }
  HRESULT GetIDsFromNames(const TNamedProp& name, uint32_t& id) override {
    return store_->backend->IdOfName(name, id);
  }
  // The recipients are read once per opened message: a reader asks for a
  // table per recipient type.
  HRESULT GetRecipientTable(std::unique_ptr<IMapiTable>& table) override {
    if (!recipients_) {
      auto rows = std::make_shared<std::vector<TPropMap>>();
      const HRESULT hr = node_->Recipients(*rows);
      if (plat::Failed(hr)) return hr;
      // Kept only after a successful read, so a failed one is tried again on the next call. The
      // tables share these rows, but each has its own position and columns.
      recipients_ = std::move(rows);
    }
    table = std::make_unique<TRowTable>(recipients_);
    return plat::S_OK;
  }
  HRESULT GetAttachmentTable(std::unique_ptr<IMapiTable>& table) override {
    int count = 0;
    const HRESULT hr = node_->AttachmentCount(count);
    if (plat::Failed(hr)) return hr;
    // The table's producer holds the node itself and not `this`, so the table may outlive the
    // message it came from.
    auto node = node_;
    table = std::make_unique<TRowTable>(count, [node](int i, TPropMap& row) {
      // The result is not looked at: an attachment whose properties cannot be read still gets a
      // row with its number, and the rows stay in step with the count.
      node->AttachmentProps(i, row);
      row[PR_ATTACH_NUM] = IntProp(PR_ATTACH_NUM, i);
      return plat::S_OK;
    });
    return plat::S_OK;
  }
  HRESULT OpenAttach(uint32_t num, std::unique_ptr<IAttach>& attach) override {
    int count = 0;
    // Numbers run from 0 to count - 1. A failure to count is reported as not found as well.
    if (plat::Failed(node_->AttachmentCount(count)) || num >= static_cast<uint32_t>(count)) return MAPI_E_NOT_FOUND;
    auto a = std::make_unique<TAttach>(store_, node_, static_cast<int>(num));
    const HRESULT hr = a->Load();
    if (plat::Failed(hr)) return hr;
    attach = std::move(a);
    return plat::S_OK;
  }

 private:
  std::shared_ptr<TStoreState> store_;
  std::shared_ptr<TMapiNode> node_;
  TPropObject props_;
  std::shared_ptr<const std::vector<TPropMap>> recipients_;
};

// Defined here because it needs the complete TMessage. The embedded message shares the store
// state, so named properties resolve the same way, and `message` is set only once loading has
// succeeded.
HRESULT TAttach::OpenEmbeddedMessage(std::unique_ptr<IMessage>& message) {
  std::shared_ptr<TMapiNode> node;
  HRESULT hr = owner_->EmbeddedMessage(index_, node);
  if (plat::Failed(hr)) return hr;
  if (!node) return MAPI_E_NOT_FOUND;
  auto m = std::make_unique<TMessage>(store_, node);
  hr = m->Load();
  if (plat::Failed(hr)) return hr;
  message = std::move(m);
  return plat::S_OK;
}

// The node an entry id of this store names, wrapped as T (TFolder or
// TMessage) and loaded.
template <class T, class I>
HRESULT OpenByEntryId(const std::shared_ptr<TStoreState>& store, const std::string& entry_id, std::unique_ptr<I>& out) {
  std::string key;
  uint32_t id = 0;
  // Node ids mean something only within their own store. Comparing the key stops an id from
  // another store from opening whichever node has the same number here.
  if (!SplitEntryId(entry_id, key, id) || key != store->key) return MAPI_E_INVALID_ENTRYID;
  std::shared_ptr<TMapiNode> node;
  // The interface asked for decides the lookup: FolderById for IMapiFolder, NodeById otherwise. A
  // lookup that succeeds but leaves the node null is turned into not found below.
  HRESULT hr = std::is_same_v<I, IMapiFolder> ? store->backend->FolderById(id, node) : store->backend->NodeById(id, node);
  if (plat::Failed(hr) || !node) return plat::Failed(hr) ? hr : MAPI_E_NOT_FOUND;
  auto object = std::make_unique<T>(store, node);
  hr = object->Load();
  if (plat::Failed(hr)) return hr;
  out = std::move(object);
  return plat::S_OK;
}

// The folder properties the walk reads, from a node and its counts.
HRESULT FolderRow(TStoreState& store, TMapiNode& node, TPropMap& row) {
  HRESULT hr = node.FolderProps(row);
  if (plat::Failed(hr)) return hr;
  // The folder's own counts when it keeps them (reading the contents or the
  // sub-folders only to count them costs as much as reading them).
  int count = 0;
  if (!row.count(PR_CONTENT_COUNT) && plat::Succeeded(node.MessageCount(count)))
    row[PR_CONTENT_COUNT] = IntProp(PR_CONTENT_COUNT, count);
  // If the sub-folders cannot be listed, the property stays absent and the row itself still
  // succeeds. The same goes for a message count that cannot be read.
  std::vector<std::shared_ptr<TMapiNode>> subs;
  if (!row.count(PR_SUBFOLDERS) && plat::Succeeded(node.SubFolders(subs)))
    row[PR_SUBFOLDERS] = IntProp(PR_SUBFOLDERS, subs.empty() ? 0 : 1);
  row[PR_ENTRYID] = BinaryProp(PR_ENTRYID, MakeEntryId(store.key, node.NodeId()));
  return plat::S_OK;
}

class TFolder : public IMapiFolder {
 public:
  TFolder(std::shared_ptr<TStoreState> store, std::shared_ptr<TMapiNode> node)
      : store_(std::move(store)), node_(std::move(node)) {}
  HRESULT Load() { return FolderRow(*store_, *node_, props_.props_); }
  HRESULT GetProps(const std::vector<uint32_t>& tags, TRow& values) override { return props_.Get(tags, values); }
  HRESULT OpenPropertyText(uint32_t tag, size_t limit, std::string& text) override {
    return props_.Text(tag, limit, text);
  }
  HRESULT GetIDsFromNames(const TNamedProp& name, uint32_t& id) override {
    return store_->backend->IdOfName(name, id);
  }
  HRESULT GetHierarchyTable(std::unique_ptr<IMapiTable>& table) override {
    auto subs = std::make_shared<std::vector<std::shared_ptr<TMapiNode>>>();
    const HRESULT hr = node_->SubFolders(*subs);
    if (plat::Failed(hr)) return hr;
    auto store = store_;
    // The list of sub-folders is fixed now, but each row is built when it is visited, and built
    // again if the reader seeks back. The captured pointers keep nodes and store alive for as long
    // as the table exists.
    table = std::make_unique<TRowTable>(static_cast<int>(subs->size()), [subs, store](int i, TPropMap& row) {
      return FolderRow(*store, *(*subs)[static_cast<size_t>(i)], row);
    });
    return plat::S_OK;
  }
  HRESULT GetContentsTable(std::unique_ptr<IMapiTable>& table) override {
    auto rows = std::make_shared<std::vector<TPropMap>>();
    // A folder that counts no messages is not asked for its table.
    auto count = props_.props_.find(PR_CONTENT_COUNT);
    // A folder without a count is read too; only a count of exactly 0 skips the read and gives an
    // empty table.
    if (count == props_.props_.end() || count->second.Int != 0) {
      const HRESULT hr = node_->ContentsRows(*rows);
      if (plat::Failed(hr)) return hr;
    }
    // The rows carry a bare node id; this adds the entry id that OpenMessage expects. A row
    // without a node id is kept, with node id 0 in its entry id.
    for (TPropMap& row : *rows) {
      auto id = row.find(PR_LTP_ROW_ID);
      row[PR_ENTRYID] = BinaryProp(PR_ENTRYID, MakeEntryId(store_->key, id == row.end() ? 0 : static_cast<uint32_t>(id->second.Int)));
    }
    table = std::make_unique<TRowTable>(std::move(rows));
    return plat::S_OK;
  }
  HRESULT OpenMessage(const std::string& entry_id, std::unique_ptr<IMessage>& message) override {
    return OpenByEntryId<TMessage>(store_, entry_id, message);
  }

 private:
  std::shared_ptr<TStoreState> store_;
  std::shared_ptr<TMapiNode> node_;
  TPropObject props_;
};

class TStore : public IMsgStore {
 public:
  explicit TStore(std::shared_ptr<TStoreState> store) : store_(std::move(store)) {
    props_.props_[PR_DISPLAY_NAME_A] = StringProp(PR_DISPLAY_NAME_A, store_->backend->DisplayName());
    // A store's entry id is a node entry id without its last 4 bytes: 4 zero bytes and the 16-byte
    // key, 20 in all.
    props_.props_[PR_ENTRYID] = BinaryProp(PR_ENTRYID, MakeEntryId(store_->key, 0).substr(0, 20));
    props_.props_[PR_RECORD_KEY] = BinaryProp(PR_RECORD_KEY, store_->key);
    std::shared_ptr<TMapiNode> root;
    // If there is no root, the store still opens; the subtree property is absent and is reported
    // as not found.
    if (plat::Succeeded(store_->backend->Root(root)) && root)
      props_.props_[PR_IPM_SUBTREE_ENTRYID] =
          BinaryProp(PR_IPM_SUBTREE_ENTRYID, MakeEntryId(store_->key, root->NodeId()));
  }
  HRESULT GetProps(const std::vector<uint32_t>& tags, TRow& values) override { return props_.Get(tags, values); }
  HRESULT OpenPropertyText(uint32_t tag, size_t limit, std::string& text) override {
    return props_.Text(tag, limit, text);
  }
  HRESULT GetIDsFromNames(const TNamedProp& name, uint32_t& id) override {
    return store_->backend->IdOfName(name, id);
  }
  HRESULT OpenFolder(const std::string& entry_id, std::unique_ptr<IMapiFolder>& folder) override {
    return OpenByEntryId<TFolder>(store_, entry_id, folder);
  }

 private:
  std::shared_ptr<TStoreState> store_;
  TPropObject props_;
};

class TSession : public IMapiSession {
 public:
  TSession(std::shared_ptr<TStoreBackend> backend, std::string path)
      : store_(std::make_shared<TStoreState>(std::move(backend))), path_(std::move(path)) {}
  HRESULT GetMsgStoresTable(std::unique_ptr<IMapiTable>& table) override {
    TPropMap row;
    row[PR_DISPLAY_NAME_A] = StringProp(PR_DISPLAY_NAME_A, store_->backend->DisplayName());
    row[PR_ENTRYID] = BinaryProp(PR_ENTRYID, MakeEntryId(store_->key, 0).substr(0, 20));
    row[PR_DEFAULT_STORE] = IntProp(PR_DEFAULT_STORE, 1);
    row[PR_RESOURCE_FLAGS] = IntProp(PR_RESOURCE_FLAGS, 0);
    row[PR_PROVIDER_DISPLAY_A] = StringProp(PR_PROVIDER_DISPLAY_A, "Personal Folders");
    row[PR_PST_PATH_A] = StringProp(PR_PST_PATH_A, path_);
    // The producer holds its own copy of the row, so the table does not depend on the session
    // staying open.
    table = std::make_unique<TRowTable>(1, [row](int, TPropMap& out) {
      out = row;
      return plat::S_OK;
    });
    return plat::S_OK;
  }
  // Walks the folder tree once, ahead of the reader. Nothing read here is returned: the calls are
  // made for what the backend keeps of them, and a root that does not keep folders ends the walk
  // at once. Failures only shorten the walk, since the real reads will report them.
  void ReadFolderTree(const std::function<bool(const std::string& message_class)>& read_ahead) override {
    std::shared_ptr<TMapiNode> root;
    if (plat::Failed(store_->backend->Root(root)) || !root || !root->KeepsFolders()) return;
    // Breadth first, children in table order: the order in which a reader
    // walks the folders and then reads their messages.
    std::deque<std::shared_ptr<TMapiNode>> todo{root};
    std::set<uint32_t> seen;  // a damaged tree may loop
    while (!todo.empty() && seen.size() < 100000) {
      std::shared_ptr<TMapiNode> node = std::move(todo.front());
      todo.pop_front();
      // Each node id is handled once. If A lists B and B lists A again, the second A is already in
      // the set and is dropped; without this test the loop would never leave the queue empty.
      if (!seen.insert(node->NodeId()).second) continue;
      TPropMap props;
      if (plat::Failed(node->FolderProps(props))) continue;
      auto count = props.find(PR_CONTENT_COUNT);
      std::vector<TPropMap> rows;
      if (count == props.end() || count->second.Int != 0) node->ContentsRows(rows);
      if (read_ahead)
        for (const TPropMap& row : rows) {
          // Only rows with both a class and a node id are offered, and read_ahead decides by
          // class. The backend is given -1 as the size when the row has none.
          auto cls = row.find(PR_MESSAGE_CLASS_A);
          auto id = row.find(PR_LTP_ROW_ID);
          auto size = row.find(PR_MESSAGE_SIZE);
          if (cls != row.end() && id != row.end() && read_ahead(cls->second.Bytes))
            store_->backend->ReadMessageAhead(static_cast<uint32_t>(id->second.Int),
                                              size == row.end() ? -1 : size->second.Int);
        }
      auto subs = props.find(PR_SUBFOLDERS);
      std::vector<std::shared_ptr<TMapiNode>> children;
      // A folder known to have no sub-folders is not asked for them; a missing property counts as
      // unknown, so that folder is asked.
      if (subs == props.end() || subs->second.Int != 0) node->SubFolders(children);
      for (auto& c : children) todo.push_back(std::move(c));
    }
  }
  void DropReadAhead() override { store_->backend->DropReadAhead(); }
  HRESULT OpenMsgStore(const std::string& entry_id, std::shared_ptr<IMsgStore>& store) override {
    // Only the key part is compared, so both the 20-byte store id and a longer id that starts with
    // it are accepted.
    if (entry_id.size() < 20 || entry_id.substr(4, 16) != store_->key) return MAPI_E_INVALID_ENTRYID;
    // Made on the first open and then shared: later calls return the same store object.
    if (!opened_) opened_ = std::make_shared<TStore>(store_);
    store = opened_;
    return plat::S_OK;
  }

 private:
  std::shared_ptr<TStoreState> store_;
  std::string path_;
  std::shared_ptr<IMsgStore> opened_;
};

}  // namespace

// Builds the contents rows by opening the messages one at a time; the fake store's nodes rely on
// it. A message that cannot be opened fails the whole call, whereas one that opens but has
// unreadable properties only gets a reduced row.
HRESULT TMapiNode::ContentsRows(std::vector<TPropMap>& rows) {
  rows.clear();
  int count = 0;
  const HRESULT hr = MessageCount(count);
  if (plat::Failed(hr)) return hr;
  for (int i = 0; i < count; ++i) {
    std::shared_ptr<TMapiNode> m;
    HRESULT r = MessageAt(i, m);
    if (plat::Failed(r) || !m) return plat::Failed(r) ? r : MAPI_E_NOT_FOUND;
    TPropMap all, row;
    r = m->ReadProps(all);
    if (plat::Failed(r)) {
      // A damaged message still has a row: its class unreadable.
      all.clear();
      all[PR_MESSAGE_CLASS_A] = ErrorProp(PropId(PR_MESSAGE_CLASS_A), r);
    }
    // Copies just the table's columns and leaves out those the message lacks, so a long property
    // outside them does not stay in memory with the rows.
    for (uint32_t tag : kContentsColumns)
      if (auto it = all.find(tag); it != all.end()) row[tag] = it->second;
    // TFolder turns this id into the row's entry id, so it is written for damaged messages too.
    row[PR_LTP_ROW_ID] = IntProp(PR_LTP_ROW_ID, m->NodeId());
    rows.push_back(std::move(row));
  }
  return plat::S_OK;
}

std::string MapiErrorName(HRESULT code) {
  // The cast matters: failure codes have the top bit set and are negative as signed values, while
  // the table holds them unsigned. A code that is not listed gives an empty name.
  for (const TCodeName& c : kCodeNames)
    if (static_cast<uint32_t>(code) == c.code) return c.name;
  return "";
}

TPropValue StringProp(uint32_t tag, std::string s) {
  TPropValue v;
  v.Tag = tag;
  v.Bytes = std::move(s);
  return v;
}
TPropValue IntProp(uint32_t tag, int64_t value) {
  TPropValue v;
  v.Tag = tag;
  v.Int = value;
  return v;
}
TPropValue BinaryProp(uint32_t tag, std::string bytes) { return StringProp(tag, std::move(bytes)); }
// Keeps the property id but changes the type to PT_ERROR, with the code in Int. The tag therefore
// differs from the one asked for, and a reader has to test the type before using the value.
TPropValue ErrorProp(uint32_t id, HRESULT code) { return IntProp(MakeTag(id, PT_ERROR), code); }

// Needs the full braced form, 38 characters with dashes in place: the digits are taken from fixed
// positions without a length check, and std::stoul throws where it finds no hex digit.
std::string GuidBytes(const char* text) {
  // {D1-D2-D3-D4(2 bytes)-D4(6 bytes)}: the first three little-endian.
  auto hex = [&](size_t pos, size_t n) {
    return static_cast<uint32_t>(std::stoul(std::string(text + pos, n), nullptr, 16));
  };
  std::string b;
  const uint32_t d1 = hex(1, 8);
  const uint32_t d2 = hex(10, 4), d3 = hex(15, 4);
  // Lowest byte first: 12345678 in the text becomes the bytes 78 56 34 12.
  for (int i = 0; i < 4; ++i) b += static_cast<char>((d1 >> (8 * i)) & 0xFF);
  for (uint32_t d : {d2, d3})
    for (int i = 0; i < 2; ++i) b += static_cast<char>((d >> (8 * i)) & 0xFF);
  // The last eight bytes keep their order in the text. The positions step over the dash at 24.
  for (size_t pos : {20u, 22u, 25u, 27u, 29u, 31u, 33u, 35u}) b += static_cast<char>(hex(pos, 2));
  return b;
}

// Layout: 4 zero bytes, the key padded with zeros or cut to 16 bytes, then the node id with its
// lowest byte first. Node 0x8022 ends in 22 80 00 00, and the whole id has 24 bytes.
std::string MakeEntryId(const std::string& record_key, uint32_t node_id) {
  std::string id(4, '\0');
  std::string key = record_key;
  key.resize(16, '\0');
  id += key;
  for (int i = 0; i < 4; ++i) id += static_cast<char>((node_id >> (8 * i)) & 0xFF);
  return id;
}

// The inverse of MakeEntryId. An id of any length but 24 is refused and leaves both outputs
// untouched; the first 4 bytes are not looked at.
bool SplitEntryId(const std::string& entry_id, std::string& record_key, uint32_t& node_id) {
  if (entry_id.size() != 24) return false;
  record_key = entry_id.substr(4, 16);
  node_id = 0;
  // The cast through unsigned char prevents sign extension: where char is signed, the byte 0x80
  // would otherwise widen to 0xFFFFFF80 and set bits of the higher bytes. 22 80 00 00 gives 0x22 |
  // 0x8000 = 0x8022.
  for (int i = 0; i < 4; ++i) node_id |= static_cast<uint32_t>(static_cast<unsigned char>(entry_id[20 + i])) << (8 * i);
  return true;
}

// The session shares ownership of the backend. The path is not opened here; it only appears in the
// stores table.
std::unique_ptr<IMapiSession> OpenSession(std::shared_ptr<TStoreBackend> backend, const std::string& pst_path) {
  return std::make_unique<TSession>(std::move(backend), pst_path);
}

}  // namespace j8::mapi
