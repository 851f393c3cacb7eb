// The libpff backend of the MAPI layer: one personal-folder file opened
// read-only, its nodes read on demand. libpff checks the file's own offsets
// and sizes; here every count it gives is bounded again before use, strings
// and data are cut to fixed maxima, and only regular files are opened (a FIFO
// or a device would block or never end).
#include <libpff.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/mapi/mapi.h"

namespace j8::mapi {

namespace {

constexpr int kMaxChildren = 100000;        // folders or messages per folder
constexpr int kMaxAttachments = 1000;       // per message
constexpr int kMaxRecipients = 5000;        // per message
constexpr int kMaxEntries = 5000;           // properties per record set
constexpr size_t kMaxValue = 64u << 20;     // bytes of one value
constexpr int kMaxMulti = 1000;             // values of a multi-valued property

struct PffError {
  libpff_error_t* e = nullptr;
  ~PffError() {
    if (e) libpff_error_free(&e);
  }
  libpff_error_t** operator&() { return &e; }
  std::string Text() {
    if (!e) return "";
    char buf[512] = {};
    libpff_error_sprint(e, buf, sizeof buf);
    return buf;
  }
};

using ItemPtr = std::shared_ptr<libpff_item_t>;
ItemPtr Own(libpff_item_t* item) {
  return ItemPtr(item, [](libpff_item_t* i) {
    if (i) libpff_item_free(&i, nullptr);
  });
}

// The file and the name map shared by every node of one store. libpff keeps
// caches per file: one lock serialises every call on the file.
struct TPffFile {
  libpff_file_t* file = nullptr;
  std::mutex lock;
  std::map<TNamedProp, uint32_t> names;  // met named properties -> their id
  std::vector<bool> named_ids = std::vector<bool>(0x8000);  // ids >= 0x8000 already in `names`
  // The properties of the node read last: a contents row and the opening of
  // the same message read it once.
  uint32_t last_node = 0;
  TPropMap last_props;
  ~TPffFile() {
    if (file) {
      libpff_file_close(file, nullptr);
      libpff_file_free(&file, nullptr);
    }
  }
};

std::string EntryString(libpff_record_entry_t* entry) {
  PffError err;
  size_t size = 0;
  if (libpff_record_entry_get_data_as_utf8_string_size(entry, &size, &err) != 1 || size == 0) return "";
  size = std::min(size, kMaxValue);
  std::string s(size, '\0');
  if (libpff_record_entry_get_data_as_utf8_string(entry, reinterpret_cast<uint8_t*>(s.data()), size, &err) != 1)
    return "";
  s.resize(s.find('\0') == std::string::npos ? s.size() : s.find('\0'));
  return s;
}

std::string EntryData(libpff_record_entry_t* entry) {
  PffError err;
  size_t size = 0;
  if (libpff_record_entry_get_data_size(entry, &size, &err) != 1 || size == 0 || size > kMaxValue) return "";
  std::string s(size, '\0');
  if (libpff_record_entry_get_data(entry, reinterpret_cast<uint8_t*>(s.data()), size, &err) != 1) return "";
  return s;
}

bool NamedPropOf(libpff_record_entry_t* entry, TNamedProp& name) {
  PffError err;
  libpff_name_to_id_map_entry_t* map = nullptr;
  if (libpff_record_entry_get_name_to_id_map_entry(entry, &map, &err) != 1 || !map) return false;
  uint8_t type = 0;
  uint8_t guid[16] = {};
  if (libpff_name_to_id_map_entry_get_type(map, &type, nullptr) != 1 ||
      libpff_name_to_id_map_entry_get_guid(map, guid, sizeof guid, nullptr) != 1)
    return false;
  name.Guid.assign(reinterpret_cast<char*>(guid), 16);
  if (type == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_STRING) {
    size_t size = 0;
    if (libpff_name_to_id_map_entry_get_utf8_string_size(map, &size, nullptr) != 1 || size == 0 || size > 4096)
      return false;
    std::string s(size, '\0');
    if (libpff_name_to_id_map_entry_get_utf8_string(map, reinterpret_cast<uint8_t*>(s.data()), size, nullptr) != 1)
      return false;
    s.resize(s.find('\0') == std::string::npos ? s.size() : s.find('\0'));
    name.Name = s;
  } else {
    libpff_name_to_id_map_entry_get_number(map, &name.Number, nullptr);
  }
  return true;
}

// The properties of one record set. Strings of either width become
// PT_STRING8 (UTF-8); the HTML body, stored as binary, is also given as the
// string property of the same id.
void ReadRecordSet(TPffFile& f, libpff_record_set_t* set, TPropMap& props) {
  int count = 0;
  if (libpff_record_set_get_number_of_entries(set, &count, nullptr) != 1) return;
  count = std::min(count, kMaxEntries);
  for (int i = 0; i < count; ++i) {
    libpff_record_entry_t* entry = nullptr;
    if (libpff_record_set_get_entry_by_index(set, i, &entry, nullptr) != 1 || !entry) continue;
    uint32_t id = 0, type = 0;
    if (libpff_record_entry_get_entry_type(entry, &id, nullptr) == 1 &&
        libpff_record_entry_get_value_type(entry, &type, nullptr) == 1) {
      if (id >= 0x8000 && id <= 0xFFFF && !f.named_ids[id - 0x8000]) {
        TNamedProp name;
        if (NamedPropOf(entry, name)) f.names.emplace(name, id);
        f.named_ids[id - 0x8000] = true;
      }
      TPropValue v;
      uint32_t out_type = type;
      bool ok = true;
      switch (type) {
        case PT_SHORT: {
          uint16_t x = 0;
          ok = libpff_record_entry_get_data_as_16bit_integer(entry, &x, nullptr) == 1;
          v.Int = static_cast<int16_t>(x);
          break;
        }
        case PT_LONG: {
          uint32_t x = 0;
          ok = libpff_record_entry_get_data_as_32bit_integer(entry, &x, nullptr) == 1;
          v.Int = static_cast<int32_t>(x);
          break;
        }
        case PT_BOOLEAN: {
          uint8_t x = 0;
          ok = libpff_record_entry_get_data_as_boolean(entry, &x, nullptr) == 1;
          v.Int = x ? 1 : 0;
          break;
        }
        case PT_I8:
        case PT_SYSTIME: {
          uint64_t x = 0;
          ok = (type == PT_SYSTIME ? libpff_record_entry_get_data_as_filetime(entry, &x, nullptr)
                                   : libpff_record_entry_get_data_as_64bit_integer(entry, &x, nullptr)) == 1;
          v.Int = static_cast<int64_t>(x);
          break;
        }
        case PT_DOUBLE: ok = libpff_record_entry_get_data_as_floating_point(entry, &v.Double, nullptr) == 1; break;
        case PT_STRING8:
        case PT_UNICODE:
          v.Bytes = EntryString(entry);
          out_type = PT_STRING8;
          break;
        case PT_BINARY: v.Bytes = EntryData(entry); break;
        case PT_MV_STRING8:
        case PT_MV_UNICODE: {
          out_type = PT_MV_STRING8;
          libpff_multi_value_t* mv = nullptr;
          ok = libpff_record_entry_get_multi_value(entry, &mv, nullptr) == 1 && mv;
          int n = 0;
          if (ok && libpff_multi_value_get_number_of_values(mv, &n, nullptr) == 1) {
            n = std::min(n, kMaxMulti);
            for (int k = 0; k < n; ++k) {
              size_t size = 0;
              if (libpff_multi_value_get_value_utf8_string_size(mv, k, &size, nullptr) != 1 || size == 0 ||
                  size > kMaxValue)
                continue;
              std::string s(size, '\0');
              if (libpff_multi_value_get_value_utf8_string(mv, k, reinterpret_cast<uint8_t*>(s.data()), size,
                                                           nullptr) != 1)
                continue;
              s.resize(s.find('\0') == std::string::npos ? s.size() : s.find('\0'));
              v.Multi.push_back(s);
            }
          }
          if (mv) libpff_multi_value_free(&mv, nullptr);
          break;
        }
        default: ok = false;  // types no reader asks for
      }
      if (ok) {
        v.Tag = MakeTag(id, out_type);
        if (id == 0x1013 && out_type == PT_BINARY) {
          TPropValue s = v;
          s.Tag = MakeTag(id, PT_STRING8);
          props[s.Tag] = s;
        }
        // A subject may begin with 0x01 and the length of its prefix.
        if (v.Tag == PR_SUBJECT_A && v.Bytes.size() >= 2 && v.Bytes[0] == '\x01') v.Bytes.erase(0, 2);
        props[v.Tag] = std::move(v);
      }
    }
    libpff_record_entry_free(&entry, nullptr);
  }
}

void ReadItemSet(TPffFile& f, libpff_item_t* item, int index, TPropMap& props) {
  libpff_record_set_t* set = nullptr;
  if (libpff_item_get_record_set_by_index(item, index, &set, nullptr) != 1 || !set) return;
  ReadRecordSet(f, set, props);
  libpff_record_set_free(&set, nullptr);
}

class TPffNode : public TMapiNode {
 public:
  // `keep` is an item this one depends on (an embedded message's attachment).
  TPffNode(std::shared_ptr<TPffFile> f, ItemPtr item, bool embedded, ItemPtr keep = nullptr)
      : f_(std::move(f)), item_(std::move(item)), keep_(std::move(keep)), embedded_(embedded) {}

  uint32_t NodeId() override {
    if (embedded_) return 0;
    std::lock_guard<std::mutex> g(f_->lock);
    uint32_t id = 0;
    libpff_item_get_identifier(item_.get(), &id, nullptr);
    return id;
  }
  HRESULT ReadProps(TPropMap& props) override {
    std::lock_guard<std::mutex> g(f_->lock);
    uint32_t id = 0;
    if (!embedded_ && libpff_item_get_identifier(item_.get(), &id, nullptr) == 1 && id != 0 && id == f_->last_node) {
      props = f_->last_props;
      return plat::S_OK;
    }
    int sets = 0;
    if (libpff_item_get_number_of_record_sets(item_.get(), &sets, nullptr) != 1 || sets < 1)
      return MAPI_E_CORRUPT_DATA;
    ReadItemSet(*f_, item_.get(), 0, props);
    if (!embedded_ && id != 0) {
      f_->last_node = id;
      f_->last_props = props;
    }
    return plat::S_OK;
  }
  HRESULT SubFolders(std::vector<std::shared_ptr<TMapiNode>>& folders) override {
    std::lock_guard<std::mutex> g(f_->lock);
    folders.clear();
    int n = 0;
    if (libpff_folder_get_number_of_sub_folders(item_.get(), &n, nullptr) != 1) return plat::S_OK;
    n = std::min(n, kMaxChildren);
    for (int i = 0; i < n; ++i) {
      libpff_item_t* sub = nullptr;
      if (libpff_folder_get_sub_folder(item_.get(), i, &sub, nullptr) == 1 && sub)
        folders.push_back(std::make_shared<TPffNode>(f_, Own(sub), false));
    }
    return plat::S_OK;
  }
  HRESULT MessageCount(int& count) override {
    std::lock_guard<std::mutex> g(f_->lock);
    count = 0;
    if (libpff_folder_get_number_of_sub_messages(item_.get(), &count, nullptr) != 1) count = 0;
    count = std::clamp(count, 0, kMaxChildren);
    return plat::S_OK;
  }
  HRESULT MessageAt(int index, std::shared_ptr<TMapiNode>& message) override {
    std::lock_guard<std::mutex> g(f_->lock);
    libpff_item_t* m = nullptr;
    if (libpff_folder_get_sub_message(item_.get(), index, &m, nullptr) != 1 || !m) return MAPI_E_CORRUPT_DATA;
    message = std::make_shared<TPffNode>(f_, Own(m), false);
    return plat::S_OK;
  }
  HRESULT Recipients(std::vector<TPropMap>& rows) override {
    std::lock_guard<std::mutex> g(f_->lock);
    if (recipients_read_) {
      rows = recipients_;
      return plat::S_OK;
    }
    recipients_read_ = true;
    rows.clear();
    libpff_item_t* r = nullptr;
    if (libpff_message_get_recipients(item_.get(), &r, nullptr) != 1 || !r) return plat::S_OK;
    ItemPtr owned = Own(r);
    int sets = 0;
    if (libpff_item_get_number_of_record_sets(r, &sets, nullptr) == 1) {
      sets = std::min(sets, kMaxRecipients);
      for (int i = 0; i < sets; ++i) {
        TPropMap row;
        ReadItemSet(*f_, r, i, row);
        rows.push_back(std::move(row));
      }
    }
    recipients_ = rows;
    return plat::S_OK;
  }
  HRESULT AttachmentCount(int& count) override {
    std::lock_guard<std::mutex> g(f_->lock);
    count = 0;
    if (libpff_message_get_number_of_attachments(item_.get(), &count, nullptr) != 1) count = 0;
    count = std::clamp(count, 0, kMaxAttachments);
    return plat::S_OK;
  }
  HRESULT AttachmentProps(int index, TPropMap& props) override {
    std::lock_guard<std::mutex> g(f_->lock);
    if (auto it = attach_props_.find(index); it != attach_props_.end()) {
      props = it->second;
      return plat::S_OK;
    }
    ItemPtr a = Attachment(index);
    if (!a) return MAPI_E_NOT_FOUND;
    ReadItemSet(*f_, a.get(), 0, props);
    int type = 0;
    libpff_attachment_get_type(a.get(), &type, nullptr);
    if (type == LIBPFF_ATTACHMENT_TYPE_ITEM) props[PR_ATTACH_DATA_OBJ] = IntProp(PR_ATTACH_DATA_OBJ, 0);
    if (type == LIBPFF_ATTACHMENT_TYPE_DATA && !props.count(PR_ATTACH_SIZE)) {
      size64_t size = 0;
      if (libpff_attachment_get_data_size(a.get(), &size, nullptr) == 1)
        props[PR_ATTACH_SIZE] = IntProp(PR_ATTACH_SIZE, static_cast<int64_t>(std::min<size64_t>(size, INT32_MAX)));
    }
    props.erase(PR_ATTACH_DATA_BIN);  // read through AttachmentData
    attach_props_[index] = props;
    return plat::S_OK;
  }
  HRESULT AttachmentData(int index, size_t limit, std::string& data) override {
    std::lock_guard<std::mutex> g(f_->lock);
    data.clear();
    ItemPtr a = Attachment(index);
    if (!a) return MAPI_E_NOT_FOUND;
    int type = 0;
    if (libpff_attachment_get_type(a.get(), &type, nullptr) != 1 || type != LIBPFF_ATTACHMENT_TYPE_DATA)
      return MAPI_E_NOT_FOUND;
    size64_t size = 0;
    if (libpff_attachment_get_data_size(a.get(), &size, nullptr) != 1) return MAPI_E_CORRUPT_DATA;
    const size_t want = static_cast<size_t>(std::min<size64_t>({size, limit, kMaxValue}));
    data.resize(want);
    size_t got = 0;
    libpff_attachment_data_seek_offset(a.get(), 0, SEEK_SET, nullptr);
    while (got < want) {
      const ssize_t n = libpff_attachment_data_read_buffer(a.get(), reinterpret_cast<uint8_t*>(data.data()) + got,
                                                           want - got, nullptr);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    data.resize(got);
    return got == want ? plat::S_OK : MAPI_E_CORRUPT_DATA;
  }
  HRESULT EmbeddedMessage(int index, std::shared_ptr<TMapiNode>& message) override {
    std::lock_guard<std::mutex> g(f_->lock);
    if (auto it = embedded_nodes_.find(index); it != embedded_nodes_.end()) {
      message = it->second;
      return plat::S_OK;
    }
    ItemPtr a = Attachment(index);
    if (!a) return MAPI_E_NOT_FOUND;
    int type = 0;
    libpff_item_t* m = nullptr;
    if (libpff_attachment_get_type(a.get(), &type, nullptr) != 1 || type != LIBPFF_ATTACHMENT_TYPE_ITEM ||
        libpff_attachment_get_item(a.get(), &m, nullptr) != 1 || !m)
      return MAPI_E_NOT_FOUND;
    message = std::make_shared<TPffNode>(f_, Own(m), true, a);
    embedded_nodes_[index] = message;
    return plat::S_OK;
  }

 private:
  // The attachment items are kept while the node lives: one message's
  // attachments are asked for several times (table, names, data).
  ItemPtr Attachment(int index) {
    if (auto it = attachments_.find(index); it != attachments_.end()) return it->second;
    libpff_item_t* a = nullptr;
    if (libpff_message_get_attachment(item_.get(), index, &a, nullptr) != 1 || !a) return nullptr;
    return attachments_[index] = Own(a);
  }
  std::map<int, ItemPtr> attachments_;
  std::map<int, TPropMap> attach_props_;
  std::map<int, std::shared_ptr<TMapiNode>> embedded_nodes_;

  std::shared_ptr<TPffFile> f_;
  ItemPtr item_, keep_;
  bool embedded_;
  bool recipients_read_ = false;
  std::vector<TPropMap> recipients_;
};

class TPffBackend : public TStoreBackend {
 public:
  TPffBackend(std::shared_ptr<TPffFile> f, std::string path) : f_(std::move(f)), path_(std::move(path)) {
    std::lock_guard<std::mutex> g(f_->lock);
    libpff_item_t* store = nullptr;
    TPropMap props;
    if (libpff_file_get_message_store(f_->file, &store, nullptr) == 1 && store) {
      ItemPtr owned = Own(store);
      ReadItemSet(*f_, store, 0, props);
    }
    if (auto it = props.find(PR_RECORD_KEY); it != props.end() && it->second.Bytes.size() == 16)
      key_ = it->second.Bytes;
    else
      key_ = std::string(16, '\0');
    if (auto it = props.find(PR_IPM_SUBTREE_ENTRYID); it != props.end() && it->second.Bytes.size() >= 4) {
      const std::string& b = it->second.Bytes;
      for (int i = 0; i < 4; ++i)
        subtree_ |= static_cast<uint32_t>(static_cast<unsigned char>(b[b.size() - 4 + i])) << (8 * i);
    }
    if (auto it = props.find(PR_DISPLAY_NAME_A); it != props.end()) name_ = it->second.Bytes;
  }
  std::string DisplayName() override {
    if (!name_.empty()) return name_;
    // A store without a name of its own takes its top folder's.
    std::shared_ptr<TMapiNode> root;
    TPropMap props;
    if (plat::Succeeded(Root(root)) && root && plat::Succeeded(root->ReadProps(props)))
      if (auto it = props.find(PR_DISPLAY_NAME_A); it != props.end()) name_ = it->second.Bytes;
    if (name_.empty()) name_ = "Personal Folders";
    return name_;
  }
  std::string RecordKey() override { return key_; }
  HRESULT Root(std::shared_ptr<TMapiNode>& root) override {
    if (subtree_ != 0 && plat::Succeeded(FolderById(subtree_, root)) && root) return plat::S_OK;
    std::lock_guard<std::mutex> g(f_->lock);
    libpff_item_t* item = nullptr;
    if (libpff_file_get_root_folder(f_->file, &item, nullptr) != 1 || !item) return MAPI_E_CORRUPT_STORE;
    root = std::make_shared<TPffNode>(f_, Own(item), false);
    return plat::S_OK;
  }
  HRESULT NodeById(uint32_t id, std::shared_ptr<TMapiNode>& node) override {
    std::lock_guard<std::mutex> g(f_->lock);
    libpff_item_t* item = nullptr;
    if (libpff_file_get_item_by_identifier(f_->file, id, &item, nullptr) != 1 || !item) return MAPI_E_NOT_FOUND;
    node = std::make_shared<TPffNode>(f_, Own(item), false);
    return plat::S_OK;
  }
  HRESULT FolderById(uint32_t id, std::shared_ptr<TMapiNode>& node) override {
    {
      std::lock_guard<std::mutex> g(f_->lock);
      if (auto it = folders_.find(id); it != folders_.end()) {
        node = it->second;
        return plat::S_OK;
      }
    }
    const HRESULT hr = NodeById(id, node);
    std::lock_guard<std::mutex> g(f_->lock);
    if (Succeeded(hr) && folders_.size() < 10000) folders_[id] = node;
    return hr;
  }
  HRESULT IdOfName(const TNamedProp& name, uint32_t& id) override {
    std::lock_guard<std::mutex> g(f_->lock);
    auto it = f_->names.find(name);
    if (it == f_->names.end()) return MAPI_E_NOT_FOUND;
    id = it->second;
    return plat::S_OK;
  }

 private:
  std::shared_ptr<TPffFile> f_;
  std::string path_, key_, name_;
  uint32_t subtree_ = 0;
  std::map<uint32_t, std::shared_ptr<TMapiNode>> folders_;
};

}  // namespace

HRESULT OpenPstSession(const std::string& path, std::unique_ptr<IMapiSession>& session, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "file does not exist";
    return MAPI_E_LOGON_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return MAPI_E_LOGON_FAILED;
  }
  if (st.st_size < 512) {
    error = "too short for a personal-folder file";
    return MAPI_E_LOGON_FAILED;
  }
  PffError err;
  if (libpff_check_file_signature(path.c_str(), &err) != 1) {
    error = "not a personal-folder file";
    return MAPI_E_LOGON_FAILED;
  }
  auto f = std::make_shared<TPffFile>();
  PffError err2;
  if (libpff_file_initialize(&f->file, &err2) != 1) {
    error = "libpff: " + err2.Text();
    return MAPI_E_LOGON_FAILED;
  }
  PffError err3;
  if (libpff_file_open(f->file, path.c_str(), LIBPFF_OPEN_READ, &err3) != 1) {
    libpff_file_free(&f->file, nullptr);
    f->file = nullptr;
    error = "cannot be opened: " + err3.Text();
    return MAPI_E_LOGON_FAILED;
  }
  auto backend = std::make_shared<TPffBackend>(f, path);
  session = OpenSession(backend, path);
  return plat::S_OK;
}

}  // namespace j8::mapi
