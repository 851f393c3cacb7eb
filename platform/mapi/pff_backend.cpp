// The libpff backend of the MAPI layer: one personal-folder file opened
// read-only, its nodes read on demand. libpff checks the file's own offsets
// and sizes; here every count it gives is bounded again before use, strings
// and data are cut to fixed maxima, and only regular files are opened (a FIFO
// or a device would block or never end).
#include <libpff.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "platform/mapi/mapi.h"

namespace j8::mapi {

namespace {

constexpr int kMaxChildren = 100000;        // folders or messages per folder
constexpr int kMaxAttachments = 1000;       // per message
constexpr int kMaxRecipients = 5000;        // per message
constexpr int kMaxEntries = 5000;           // properties per record set
constexpr size_t kMaxValue = 64u << 20;     // bytes of one value
constexpr int kMaxMulti = 1000;             // values of a multi-valued property

// Messages read ahead (ReadMessageAhead) wait for their reader in memory:
// every store together holds at most about kReadAheadBudget bytes of them.
// A message larger than kReadAheadMessage is left to its reader, and an
// attachment's data is kept ahead only up to kReadAheadData bytes.
constexpr size_t kReadAheadBudget = 32u << 20;
constexpr int64_t kReadAheadMessage = 4 << 20;
constexpr size_t kReadAheadData = 256u << 10;
std::atomic<size_t> g_read_ahead_bytes{0};

// About what a property map holds in memory.
size_t PropsBytes(const TPropMap& props) {
  size_t n = 0;
  for (const auto& [tag, v] : props) {
    n += sizeof(TPropValue) + 32 + v.Bytes.size();
    for (const std::string& m : v.Multi) n += sizeof(std::string) + m.size();
  }
  return n;
}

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

// What one node keeps once read: its item and its properties.
struct TNodeData {
  ItemPtr item;
  bool folder = false;  // a folder's, shared by every node of it
  bool read = false;
  HRESULT read_result = 0;
  TPropMap props;
  // A folder's row of its parent's hierarchy table, when met there.
  bool has_row = false;
  TPropMap row;
  // A folder's contents rows and sub-folders, once read.
  bool has_contents = false;
  std::vector<TPropMap> contents;
  bool has_subs = false;
  std::vector<std::pair<uint32_t, std::shared_ptr<TNodeData>>> subs;
};

// The file and the name map shared by every node of one store. libpff keeps
// caches per file: one lock serialises every call on the file, an item's
// release included (a store's messages may be read ahead on one thread while
// its reader walks it on another). It is recursive because an item may be
// released inside a call that holds it.
struct TPffFile {
  libpff_file_t* file = nullptr;
  std::recursive_mutex lock;
  std::map<TNamedProp, uint32_t> names;  // met named properties -> their id
  std::vector<bool> named_ids = std::vector<bool>(0x8000);  // ids >= 0x8000 already in `names`
  // The folders met, by node id: a folder listed in its parent's hierarchy
  // and then opened is read once, and so is the walk's tree on a second
  // walk of the same session.
  std::map<uint32_t, std::shared_ptr<TNodeData>> folders;
  ~TPffFile() {
    folders.clear();  // their items before the file
    if (file) {
      libpff_file_close(file, nullptr);
      libpff_file_free(&file, nullptr);
    }
  }
};

// An item of the file, released under the file's lock. The file outlives
// its items: every holder of one also holds the file.
ItemPtr Own(TPffFile& f, libpff_item_t* item) {
  return ItemPtr(item, [lock = &f.lock](libpff_item_t* i) {
    if (!i) return;
    std::lock_guard<std::recursive_mutex> g(*lock);
    libpff_item_free(&i, nullptr);
  });
}

// UTF-16LE to UTF-8, to the first NUL; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size() / 2 + 8);
  const size_t n = in.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(in[2 * i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(in[2 * i + 1])) << 8;
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = unit(i);
    if (c == 0) break;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string EntryData(libpff_record_entry_t* entry);

// A string value in UTF-8: a wide one is converted here in one pass, an
// 8-bit one by libpff from the file's code page.
std::string EntryString(libpff_record_entry_t* entry, uint32_t type) {
  if (type == PT_UNICODE) return Utf16ToUtf8(EntryData(entry));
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
// `only`, when given, lists the property ids to read (the rest are passed
// over unconverted), ending with 0; `skip` is an id not to read.
void ReadRecordSet(TPffFile& f, libpff_record_set_t* set, TPropMap& props, const uint32_t* only, uint32_t skip) {
  int count = 0;
  if (libpff_record_set_get_number_of_entries(set, &count, nullptr) != 1) return;
  count = std::min(count, kMaxEntries);
  for (int i = 0; i < count; ++i) {
    libpff_record_entry_t* entry = nullptr;
    if (libpff_record_set_get_entry_by_index(set, i, &entry, nullptr) != 1 || !entry) continue;
    uint32_t id = 0, type = 0;
    bool wanted = !only;
    if (only && libpff_record_entry_get_entry_type(entry, &id, nullptr) == 1)
      for (const uint32_t* o = only; *o && !wanted; ++o) wanted = *o == id;
    if (wanted && libpff_record_entry_get_entry_type(entry, &id, nullptr) == 1 && id != skip &&
        libpff_record_entry_get_value_type(entry, &type, nullptr) == 1) {
      if (!only && id >= 0x8000 && id <= 0xFFFF && !f.named_ids[id - 0x8000]) {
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
          v.Bytes = EntryString(entry, type);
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

void ReadItemSet(TPffFile& f, libpff_item_t* item, int index, TPropMap& props, const uint32_t* only = nullptr,
                 uint32_t skip = 0) {
  libpff_record_set_t* set = nullptr;
  if (libpff_item_get_record_set_by_index(item, index, &set, nullptr) != 1 || !set) return;
  ReadRecordSet(f, set, props, only, skip);
  libpff_record_set_free(&set, nullptr);
}

// The ids of a contents-table row read, ending with 0.
constexpr uint32_t kRowIds[] = {PropId(PR_MESSAGE_CLASS_A), PropId(PR_MESSAGE_FLAGS), PropId(PR_CREATION_TIME),
                                PropId(PR_LAST_MODIFICATION_TIME), PropId(PR_MESSAGE_SIZE), PropId(PR_LTP_ROW_ID), 0};

constexpr uint32_t kFolderRowIds[] = {PropId(PR_DISPLAY_NAME_A), PropId(PR_CONTENT_COUNT), PropId(PR_SUBFOLDERS),
                                      PropId(PR_CONTAINER_CLASS_A), PropId(PR_LTP_ROW_ID), 0};

std::shared_ptr<TNodeData> NodeData(ItemPtr item, bool folder = false) {
  auto d = std::make_shared<TNodeData>();
  d->item = std::move(item);
  d->folder = folder;
  return d;
}

class TPffNode : public TMapiNode {
 public:
  // `keep` is an item this one depends on (an embedded message's attachment).
  TPffNode(std::shared_ptr<TPffFile> f, std::shared_ptr<TNodeData> d, bool embedded, ItemPtr keep = nullptr)
      : f_(std::move(f)), d_(std::move(d)), item_(d_->item), keep_(std::move(keep)), embedded_(embedded) {}

  uint32_t NodeId() override {
    if (embedded_) return 0;
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    uint32_t id = 0;
    libpff_item_get_identifier(item_.get(), &id, nullptr);
    return id;
  }
  // Read once per node: the walk, the tables and the readers of an item
  // ask for its properties several times.
  HRESULT ReadProps(TPropMap& props) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    Read();
    props = d_->props;
    return Failed(d_->read_result) ? d_->read_result : plat::S_OK;
  }
  // A message's properties are handed over: its opener keeps them. A folder
  // keeps its own, which every opening of it shares, and so does an
  // attached message, which its reader opens several times.
  HRESULT TakeProps(TPropMap& props) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    if (d_->folder || embedded_) return ReadProps(props);
    Read();
    props = std::move(d_->props);
    d_->props.clear();
    d_->read = false;
    return Failed(d_->read_result) ? d_->read_result : plat::S_OK;
  }
  // The properties, once, under the lock.
  void Read() {
    if (d_->read) return;
    d_->read = true;
    d_->props.clear();
    int sets = 0;
    if (libpff_item_get_number_of_record_sets(item_.get(), &sets, nullptr) != 1 || sets < 1)
      d_->read_result = MAPI_E_CORRUPT_DATA;
    else
      ReadItemSet(*f_, item_.get(), 0, d_->props);
  }
  HRESULT FolderProps(TPropMap& props) override {
    {
      std::lock_guard<std::recursive_mutex> g(f_->lock);
      if (d_->has_row) {
        props = d_->row;
        return plat::S_OK;
      }
    }
    return ReadProps(props);
  }
  bool KeepsFolders() override { return true; }
  HRESULT SubFolders(std::vector<std::shared_ptr<TMapiNode>>& folders) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    folders.clear();
    if (!d_->has_subs) ReadSubFolders();
    for (const auto& [id, d] : d_->subs) folders.push_back(std::make_shared<TPffNode>(f_, d, false));
    return plat::S_OK;
  }
  // The sub-folders from the file, under the lock.
  void ReadSubFolders() {
    d_->has_subs = true;
    int n = 0;
    if (libpff_folder_get_number_of_sub_folders(item_.get(), &n, nullptr) != 1) return;
    n = std::min(n, kMaxChildren);
    // The hierarchy table (read by libpff to find the sub-folders) gives
    // each sub-folder's name and counts without reading the folder itself.
    std::map<uint32_t, TPropMap> rows;
    libpff_item_t* table = nullptr;
    if (libpff_folder_get_sub_folders(item_.get(), &table, nullptr) == 1 && table) {
      ItemPtr owned = Own(*f_, table);
      int sets = 0;
      if (libpff_item_get_number_of_record_sets(table, &sets, nullptr) == 1) {
        sets = std::min(sets, kMaxChildren);
        for (int i = 0; i < sets; ++i) {
          TPropMap row;
          ReadItemSet(*f_, table, i, row, kFolderRowIds);
          auto id = row.find(PR_LTP_ROW_ID);
          if (id == row.end() || !row.count(PR_DISPLAY_NAME_A) || !row.count(PR_CONTENT_COUNT) ||
              !row.count(PR_SUBFOLDERS))
            continue;
          const auto key = static_cast<uint32_t>(id->second.Int);
          row.erase(id);
          rows[key] = std::move(row);
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      libpff_item_t* sub = nullptr;
      if (libpff_folder_get_sub_folder(item_.get(), i, &sub, nullptr) != 1 || !sub) continue;
      ItemPtr owned = Own(*f_, sub);
      uint32_t id = 0;
      libpff_item_get_identifier(sub, &id, nullptr);
      std::shared_ptr<TNodeData>& d = f_->folders[id];
      if (!d) d = NodeData(std::move(owned), true);
      if (auto r = rows.find(id); r != rows.end() && !d->has_row) {
        d->has_row = true;
        d->row = std::move(r->second);
      }
      d_->subs.emplace_back(id, d);
    }
  }
  HRESULT MessageCount(int& count) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    count = 0;
    if (libpff_folder_get_number_of_sub_messages(item_.get(), &count, nullptr) != 1) count = 0;
    count = std::clamp(count, 0, kMaxChildren);
    return plat::S_OK;
  }
  HRESULT MessageAt(int index, std::shared_ptr<TMapiNode>& message) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    libpff_item_t* m = nullptr;
    if (libpff_folder_get_sub_message(item_.get(), index, &m, nullptr) != 1 || !m) return MAPI_E_CORRUPT_DATA;
    message = std::make_shared<TPffNode>(f_, NodeData(Own(*f_, m)), false);
    return plat::S_OK;
  }
  // The rows of the folder's stored contents table; a row without the
  // columns a reader needs takes them from its message.
  HRESULT ContentsRows(std::vector<TPropMap>& rows) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    if (!d_->has_contents) {
      d_->has_contents = true;
      ReadContentsRows(d_->contents);
    }
    rows = d_->contents;
    return plat::S_OK;
  }
  void ReadContentsRows(std::vector<TPropMap>& rows) {
    rows.clear();
    libpff_item_t* table = nullptr;
    if (libpff_folder_get_sub_messages(item_.get(), &table, nullptr) != 1 || !table) return;
    ItemPtr owned = Own(*f_, table);
    int sets = 0;
    if (libpff_item_get_number_of_record_sets(table, &sets, nullptr) != 1) return;
    sets = std::min(sets, kMaxChildren);
    for (int i = 0; i < sets; ++i) {
      TPropMap row;
      ReadItemSet(*f_, table, i, row, kRowIds);
      auto id = row.find(PR_LTP_ROW_ID);
      if (id == row.end() || id->second.Int == 0) continue;
      if (!row.count(PR_MESSAGE_CLASS_A) || !row.count(PR_LAST_MODIFICATION_TIME)) {
        libpff_item_t* m = nullptr;
        TPropMap all;
        if (libpff_file_get_item_by_identifier(f_->file, static_cast<uint32_t>(id->second.Int), &m, nullptr) == 1 &&
            m) {
          ItemPtr message = Own(*f_, m);
          ReadItemSet(*f_, m, 0, all, kRowIds);
        }
        if (all.empty()) all[PR_MESSAGE_CLASS_A] = ErrorProp(PropId(PR_MESSAGE_CLASS_A), MAPI_E_CORRUPT_DATA);
        for (auto& [tag, v] : all) row.emplace(tag, v);
      }
      rows.push_back(std::move(row));
    }
  }
  HRESULT Recipients(std::vector<TPropMap>& rows) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    if (recipients_read_) {
      rows = recipients_;
      return plat::S_OK;
    }
    recipients_read_ = true;
    rows.clear();
    libpff_item_t* r = nullptr;
    if (libpff_message_get_recipients(item_.get(), &r, nullptr) != 1 || !r) return plat::S_OK;
    ItemPtr owned = Own(*f_, r);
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
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    count = 0;
    if (libpff_message_get_number_of_attachments(item_.get(), &count, nullptr) != 1) count = 0;
    count = std::clamp(count, 0, kMaxAttachments);
    return plat::S_OK;
  }
  HRESULT AttachmentProps(int index, TPropMap& props) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    if (auto it = attach_props_.find(index); it != attach_props_.end()) {
      props = it->second;
      return plat::S_OK;
    }
    ItemPtr a = Attachment(index);
    if (!a) return MAPI_E_NOT_FOUND;
    ReadItemSet(*f_, a.get(), 0, props, nullptr, PropId(PR_ATTACH_DATA_BIN));  // the data through AttachmentData
    int type = 0;
    libpff_attachment_get_type(a.get(), &type, nullptr);
    if (type == LIBPFF_ATTACHMENT_TYPE_ITEM) props[PR_ATTACH_DATA_OBJ] = IntProp(PR_ATTACH_DATA_OBJ, 0);
    if (type == LIBPFF_ATTACHMENT_TYPE_DATA && !props.count(PR_ATTACH_SIZE)) {
      size64_t size = 0;
      if (libpff_attachment_get_data_size(a.get(), &size, nullptr) == 1)
        props[PR_ATTACH_SIZE] = IntProp(PR_ATTACH_SIZE, static_cast<int64_t>(std::min<size64_t>(size, INT32_MAX)));
    }
    attach_props_[index] = props;
    return plat::S_OK;
  }
  HRESULT AttachmentData(int index, size_t limit, std::string& data) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    data.clear();
    if (auto it = attach_data_.find(index); it != attach_data_.end()) {
      data = it->second.substr(0, std::min(limit, kMaxValue));
      return plat::S_OK;
    }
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
    std::lock_guard<std::recursive_mutex> g(f_->lock);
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
    message = std::make_shared<TPffNode>(f_, NodeData(Own(*f_, m)), true, a);
    embedded_nodes_[index] = message;
    return plat::S_OK;
  }
  // Reads what a reader of the message asks for: its properties, its
  // recipients, its attachments' properties, their data when small, and
  // its embedded messages the same way. Answers about the bytes kept.
  size_t ReadAhead(int depth) {
    size_t bytes = 0;
    {
      std::lock_guard<std::recursive_mutex> g(f_->lock);
      Read();
      bytes = PropsBytes(d_->props);
    }
    std::vector<TPropMap> rows;
    Recipients(rows);
    for (const TPropMap& r : rows) bytes += PropsBytes(r);
    int count = 0;
    AttachmentCount(count);
    for (int i = 0; i < count; ++i) {
      TPropMap a;
      if (plat::Failed(AttachmentProps(i, a))) continue;
      bytes += PropsBytes(a);
      if (a.count(PR_ATTACH_DATA_OBJ)) {
        std::shared_ptr<TMapiNode> m;
        if (depth < 3 && plat::Succeeded(EmbeddedMessage(i, m)) && m)
          bytes += static_cast<TPffNode&>(*m).ReadAhead(depth + 1);
        continue;
      }
      std::string data;
      // A whole value of at most kReadAheadData bytes, or nothing kept.
      if (plat::Failed(AttachmentData(i, kReadAheadData + 1, data)) || data.size() > kReadAheadData) continue;
      bytes += data.size();
      std::lock_guard<std::recursive_mutex> g(f_->lock);
      attach_data_[i] = std::move(data);
    }
    return bytes;
  }

 private:
  // The attachment items are kept while the node lives: one message's
  // attachments are asked for several times (table, names, data).
  ItemPtr Attachment(int index) {
    if (auto it = attachments_.find(index); it != attachments_.end()) return it->second;
    libpff_item_t* a = nullptr;
    if (libpff_message_get_attachment(item_.get(), index, &a, nullptr) != 1 || !a) return nullptr;
    return attachments_[index] = Own(*f_, a);
  }
  // The file first: its items below are released before it.
  std::shared_ptr<TPffFile> f_;
  std::shared_ptr<TNodeData> d_;
  ItemPtr item_, keep_;
  bool embedded_;
  bool recipients_read_ = false;
  std::vector<TPropMap> recipients_;
  std::map<int, ItemPtr> attachments_;
  std::map<int, TPropMap> attach_props_;
  std::map<int, std::string> attach_data_;  // read ahead
  std::map<int, std::shared_ptr<TMapiNode>> embedded_nodes_;
};

class TPffBackend : public TStoreBackend {
 public:
  TPffBackend(std::shared_ptr<TPffFile> f, std::string path) : f_(std::move(f)), path_(std::move(path)) {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    libpff_item_t* store = nullptr;
    TPropMap props;
    if (libpff_file_get_message_store(f_->file, &store, nullptr) == 1 && store) {
      ItemPtr owned = Own(*f_, store);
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
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    libpff_item_t* item = nullptr;
    if (libpff_file_get_root_folder(f_->file, &item, nullptr) != 1 || !item) return MAPI_E_CORRUPT_STORE;
    root = std::make_shared<TPffNode>(f_, NodeData(Own(*f_, item), true), false);
    return plat::S_OK;
  }
  ~TPffBackend() override { DropReadAhead(); }
  // Also ends the reading ahead: what is read after it is not kept.
  void DropReadAhead() override {
    std::map<uint32_t, std::pair<std::shared_ptr<TMapiNode>, size_t>> dropped;
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    g_read_ahead_bytes -= ready_bytes_;
    ready_bytes_ = 0;
    dropped.swap(ready_);
    dropped_ = true;
    asked_.clear();
  }
  // A message read ahead is handed out once; later calls read it again.
  // While the read-ahead runs (on another thread), a message asked for
  // before it got there is read here and passed over there.
  HRESULT NodeById(uint32_t id, std::shared_ptr<TMapiNode>& node) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    if (auto it = ready_.find(id); it != ready_.end()) {
      node = std::move(it->second.first);
      ready_bytes_ -= it->second.second;
      g_read_ahead_bytes -= it->second.second;
      ready_.erase(it);
      return plat::S_OK;
    }
    if (reading_ahead_ && !dropped_) asked_.insert(id);
    return ReadNode(id, node);
  }
  HRESULT FolderById(uint32_t id, std::shared_ptr<TMapiNode>& node) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    std::shared_ptr<TNodeData>& d = f_->folders[id];
    if (!d) {
      libpff_item_t* item = nullptr;
      if (libpff_file_get_item_by_identifier(f_->file, id, &item, nullptr) != 1 || !item) {
        f_->folders.erase(id);
        return MAPI_E_NOT_FOUND;
      }
      d = NodeData(Own(*f_, item), true);
    }
    node = std::make_shared<TPffNode>(f_, d, false);
    return plat::S_OK;
  }
  HRESULT IdOfName(const TNamedProp& name, uint32_t& id) override {
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    auto it = f_->names.find(name);
    if (it == f_->names.end()) return MAPI_E_NOT_FOUND;
    id = it->second;
    return plat::S_OK;
  }
  void ReadMessageAhead(uint32_t id, int64_t size) override {
    if (size > kReadAheadMessage || g_read_ahead_bytes.load() >= kReadAheadBudget) return;
    std::shared_ptr<TMapiNode> node;
    {
      std::lock_guard<std::recursive_mutex> g(f_->lock);
      if (dropped_ || ready_.count(id) || asked_.count(id)) return;
      reading_ahead_ = true;
      if (plat::Failed(ReadNode(id, node))) return;
    }
    const size_t bytes = static_cast<TPffNode&>(*node).ReadAhead(0);
    std::lock_guard<std::recursive_mutex> g(f_->lock);
    if (dropped_ || asked_.count(id)) return;  // its reader was there first
    ready_bytes_ += bytes;
    g_read_ahead_bytes += bytes;
    ready_[id] = {std::move(node), bytes};
  }

 private:
  HRESULT ReadNode(uint32_t id, std::shared_ptr<TMapiNode>& node) {
    libpff_item_t* item = nullptr;
    if (libpff_file_get_item_by_identifier(f_->file, id, &item, nullptr) != 1 || !item) return MAPI_E_NOT_FOUND;
    node = std::make_shared<TPffNode>(f_, NodeData(Own(*f_, item)), false);
    return plat::S_OK;
  }
  // Messages read ahead with the bytes each holds, until NodeById hands
  // them out. The backend keeps them, not the file: a node holds its file.
  std::map<uint32_t, std::pair<std::shared_ptr<TMapiNode>, size_t>> ready_;
  size_t ready_bytes_ = 0;
  // Messages read on demand while the read-ahead runs; ended by DropReadAhead.
  std::set<uint32_t> asked_;
  bool reading_ahead_ = false, dropped_ = false;
  std::shared_ptr<TPffFile> f_;
  std::string path_, key_, name_;
  uint32_t subtree_ = 0;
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
