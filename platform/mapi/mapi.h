#pragma once
// A read-only, MAPI-shaped layer over personal-folder files (.pst/.ost):
// sessions per file ("profiles" simulated per store file), a store with its
// IPM subtree, folders with hierarchy and contents tables, messages with
// their properties, recipient and attachment tables, attachments with their
// data or embedded message. Property tags and result codes are MAPI's; every
// string comes out as PT_STRING8 in UTF-8. Nothing can be written: the calls
// that would change the store answer MAPI_E_NO_SUPPORT.
//
// Beneath it a backend gives the store's nodes (TMapiNode): libpff for real
// files (OpenPstSession), or the in-memory fake of the tests (fake_store.h).
//
// Thread: a session and everything opened from it belong to one thread at a
// time; separate sessions may be used on separate threads. The one exception
// is ReadFolderTree with a read-ahead, which may run on another thread while
// the session's user reads the store.
#include <cstdint>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

namespace j8::mapi {

using plat::HRESULT;
using plat::Failed;
using plat::Succeeded;

// --- property types and tags ---------------------------------------------------
constexpr uint32_t PT_SHORT = 0x0002, PT_LONG = 0x0003, PT_DOUBLE = 0x0005, PT_ERROR = 0x000A,
                   PT_BOOLEAN = 0x000B, PT_OBJECT = 0x000D, PT_I8 = 0x0014, PT_STRING8 = 0x001E,
                   PT_UNICODE = 0x001F, PT_SYSTIME = 0x0040, PT_BINARY = 0x0102, PT_MV_STRING8 = 0x101E,
                   PT_MV_UNICODE = 0x101F;
constexpr uint32_t PropType(uint32_t tag) { return tag & 0xFFFF; }
constexpr uint32_t PropId(uint32_t tag) { return tag >> 16; }
constexpr uint32_t MakeTag(uint32_t id, uint32_t type) { return (id << 16) | type; }

constexpr uint32_t PR_IMPORTANCE = 0x00170003, PR_MESSAGE_CLASS_A = 0x001A001E, PR_SENSITIVITY = 0x00360003,
                   PR_SUBJECT_A = 0x0037001E, PR_EXPIRY_TIME = 0x00150040,
                   PR_READ_RECEIPT_REQUESTED = 0x0029000B,
                   PR_ORIGINATOR_DELIVERY_REPORT_REQUESTED = 0x0023000B,
                   PR_REPLY_RECIPIENT_NAMES_A = 0x0050001E, PR_SENDER_ENTRYID = 0x0C190102,
                   PR_SENDER_NAME_A = 0x0C1A001E, PR_SENDER_EMAIL_ADDRESS_A = 0x0C1F001E,
                   PR_RECIPIENT_TYPE = 0x0C150003, PR_DISPLAY_TO_A = 0x0E04001E,
                   PR_MESSAGE_DELIVERY_TIME = 0x0E060040, PR_MESSAGE_FLAGS = 0x0E070003,
                   PR_MESSAGE_SIZE = 0x0E080003, PR_ATTACH_SIZE = 0x0E200003, PR_ATTACH_NUM = 0x0E210003,
                   PR_ENTRYID = 0x0FFF0102, PR_OBJECT_TYPE = 0x0FFE0003, PR_BODY_A = 0x1000001E,
                   PR_RTF_COMPRESSED = 0x10090102, PR_BODY_HTML_A = 0x1013001E, PR_HTML = 0x10130102,
                   PR_FLAG_COMPLETE_TIME = 0x10910040, PR_DISPLAY_NAME_A = 0x3001001E,
                   PR_ADDRTYPE_A = 0x3002001E, PR_EMAIL_ADDRESS_A = 0x3003001E,
                   PR_CREATION_TIME = 0x30070040, PR_LAST_MODIFICATION_TIME = 0x30080040,
                   PR_RECORD_KEY = 0x0FF90102, PR_DEFAULT_STORE = 0x3400000B,
                   PR_IPM_SUBTREE_ENTRYID = 0x35E00102, PR_IPM_WASTEBASKET_ENTRYID = 0x35E30102,
                   PR_CONTENT_COUNT = 0x36020003, PR_SUBFOLDERS = 0x360A000B,
                   PR_CONTAINER_CLASS_A = 0x3613001E, PR_ATTACH_DATA_BIN = 0x37010102,
                   PR_ATTACH_DATA_OBJ = 0x3701000D, PR_ATTACH_EXTENSION_A = 0x3703001E,
                   PR_ATTACH_FILENAME_A = 0x3704001E, PR_ATTACH_METHOD = 0x37050003,
                   PR_ATTACH_LONG_FILENAME_A = 0x3707001E, PR_ATTACH_PATHNAME_A = 0x3708001E,
                   PR_SMTP_ADDRESS_A = 0x39FE001E, PR_RESOURCE_FLAGS = 0x30090003,
                   PR_PROVIDER_DISPLAY_A = 0x3006001E, PR_LONGTERM_ENTRYID_FROM_TABLE = 0x66700102,
                   PR_PST_PATH_A = 0x6700001E, PR_TRANSPORT_MESSAGE_HEADERS_A = 0x007D001E,
                   PR_LTP_ROW_ID = 0x67F20003;

// The columns of a contents table row.
inline constexpr uint32_t kContentsColumns[] = {PR_MESSAGE_CLASS_A, PR_MESSAGE_FLAGS, PR_CREATION_TIME,
                                                PR_LAST_MODIFICATION_TIME, PR_MESSAGE_SIZE};

// --- result codes --------------------------------------------------------------
constexpr HRESULT MakeCode(uint32_t v) { return static_cast<HRESULT>(v); }
inline constexpr HRESULT MAPI_W_ERRORS_RETURNED = 0x00040380;
inline constexpr HRESULT MAPI_E_CALL_FAILED = MakeCode(0x80004005u);
inline constexpr HRESULT MAPI_E_NOT_ENOUGH_MEMORY = MakeCode(0x8007000Eu);
inline constexpr HRESULT MAPI_E_INVALID_PARAMETER = MakeCode(0x80070057u);
inline constexpr HRESULT MAPI_E_NO_ACCESS = MakeCode(0x80070005u);
inline constexpr HRESULT MAPI_E_NO_SUPPORT = MakeCode(0x80040102u);
inline constexpr HRESULT MAPI_E_INVALID_ENTRYID = MakeCode(0x80040107u);
inline constexpr HRESULT MAPI_E_NOT_FOUND = MakeCode(0x8004010Fu);
inline constexpr HRESULT MAPI_E_LOGON_FAILED = MakeCode(0x80040111u);
inline constexpr HRESULT MAPI_E_CORRUPT_DATA = MakeCode(0x8004011Bu);
inline constexpr HRESULT MAPI_E_EXTENDED_ERROR = MakeCode(0x80040119u);
inline constexpr HRESULT MAPI_E_UNKNOWN_ENTRYID = MakeCode(0x80040201u);
inline constexpr HRESULT MAPI_E_TOO_BIG = MakeCode(0x80040305u);
inline constexpr HRESULT MAPI_E_CORRUPT_STORE = MakeCode(0x80040600u);
inline constexpr HRESULT MAPI_E_FOLDER_CYCLE = MakeCode(0x8004060Bu);

// MAPI's published name of a code ("MAPI_E_NOT_FOUND"); "" when it is not
// one of the named codes.
std::string MapiErrorName(HRESULT code);

// --- values ----------------------------------------------------------------------
struct TPropValue {
  uint32_t Tag = 0;
  int64_t Int = 0;       // PT_SHORT, PT_LONG, PT_BOOLEAN, PT_I8, PT_SYSTIME (FILETIME), PT_ERROR (code)
  double Double = 0;     // PT_DOUBLE
  std::string Bytes;     // PT_STRING8 (UTF-8), PT_BINARY
  std::vector<std::string> Multi;  // PT_MV_STRING8
  bool IsError() const { return PropType(Tag) == PT_ERROR; }
};
using TPropMap = std::map<uint32_t, TPropValue>;  // by tag
using TRow = std::vector<TPropValue>;

TPropValue StringProp(uint32_t tag, std::string s);
TPropValue IntProp(uint32_t tag, int64_t v);
TPropValue BinaryProp(uint32_t tag, std::string bytes);
TPropValue ErrorProp(uint32_t id, HRESULT code);

// A named property: the property set and a number or a string name.
struct TNamedProp {
  std::string Guid;  // 16 bytes, as in the file
  uint32_t Number = 0;
  std::string Name;  // used when not empty
  bool operator<(const TNamedProp& o) const {
    return std::tie(Guid, Number, Name) < std::tie(o.Guid, o.Number, o.Name);
  }
};
// "{00062008-0000-0000-C000-000000000046}" as the 16 bytes stored in files.
std::string GuidBytes(const char* text);

// --- the backend ----------------------------------------------------------------
// One node of a store: a folder, a message or an embedded message. Counts
// and texts it gives come from the file; the layer bounds what it takes.
class TMapiNode {
 public:
  virtual ~TMapiNode() = default;
  // The node id within the store (0 for an embedded message).
  virtual uint32_t NodeId() = 0;
  // Every property; strings in UTF-8 as PT_STRING8, named properties under
  // the ids the store's name map gives (RegisterNames of the backend).
  virtual HRESULT ReadProps(TPropMap& props) = 0;
  // ReadProps for a caller that keeps what it gets (an opened message): a
  // node that kept them may hand them over and read them again if asked.
  virtual HRESULT TakeProps(TPropMap& props) { return ReadProps(props); }
  // A folder's name, container class, counts and sub-folder flag (at
  // least): a backend may answer from the parent's hierarchy table.
  virtual HRESULT FolderProps(TPropMap& props) { return ReadProps(props); }
  virtual HRESULT SubFolders(std::vector<std::shared_ptr<TMapiNode>>& folders) = 0;
  virtual HRESULT MessageCount(int& count) = 0;
  virtual HRESULT MessageAt(int index, std::shared_ptr<TMapiNode>& message) = 0;
  // The folder's contents table: a row per message with its class, flags,
  // creation and modification times and size where known, and its node id
  // as PR_LTP_ROW_ID. This default reads every message; a file keeps the
  // table itself, which is far cheaper than opening each message.
  virtual HRESULT ContentsRows(std::vector<TPropMap>& rows);
  // Reads ahead what SubFolders, FolderProps and ContentsRows give, when
  // the backend keeps it; false when it does not.
  virtual bool KeepsFolders() { return false; }
  virtual HRESULT Recipients(std::vector<TPropMap>& rows) = 0;
  virtual HRESULT AttachmentCount(int& count) = 0;
  virtual HRESULT AttachmentProps(int index, TPropMap& props) = 0;
  // The attachment's data (at most `limit` bytes); MAPI_E_NOT_FOUND for an
  // embedded message.
  virtual HRESULT AttachmentData(int index, size_t limit, std::string& data) = 0;
  virtual HRESULT EmbeddedMessage(int index, std::shared_ptr<TMapiNode>& message) = 0;
};

class TStoreBackend {
 public:
  virtual ~TStoreBackend() = default;
  virtual std::string DisplayName() = 0;
  // 16 bytes that tell this store from others (the store's record key).
  virtual std::string RecordKey() = 0;
  virtual HRESULT Root(std::shared_ptr<TMapiNode>& root) = 0;
  virtual HRESULT NodeById(uint32_t id, std::shared_ptr<TMapiNode>& node) = 0;
  // A folder's node: a backend may keep folders, whose contents and
  // sub-folders are then read once.
  virtual HRESULT FolderById(uint32_t id, std::shared_ptr<TMapiNode>& node) { return NodeById(id, node); }
  // The property id of a named property; MAPI_E_NOT_FOUND when the store
  // does not know the name.
  virtual HRESULT IdOfName(const TNamedProp& name, uint32_t& id) = 0;
  // Reads a message (its properties, recipients, attachments and embedded
  // messages) ahead, on the calling thread, for the next NodeById of it,
  // while the read-ahead memory budget allows; `size` is its contents row's
  // PR_MESSAGE_SIZE (-1 when not known). A backend may do nothing. A
  // backend that reads ahead serialises it with the store's other calls,
  // which may come from another thread meanwhile.
  virtual void ReadMessageAhead(uint32_t /*id*/, int64_t /*size*/) {}
  // Frees the messages read ahead and not yet asked for; later reading
  // ahead keeps nothing.
  virtual void DropReadAhead() {}
};

// --- the MAPI-shaped surface --------------------------------------------------------
class IMapiTable {
 public:
  virtual ~IMapiTable() = default;
  virtual HRESULT SetColumns(const std::vector<uint32_t>& tags) = 0;
  virtual HRESULT GetRowCount(uint32_t& count) = 0;
  virtual HRESULT SeekRow(int bookmark, int rows) = 0;  // BOOKMARK_BEGINNING 0
  // Moves to the next row, from the current one, whose `tag` value is greater
  // than `value` (RES_PROPERTY, RELOP_GT); MAPI_E_NOT_FOUND when none.
  virtual HRESULT FindRowGreater(uint32_t tag, int64_t value) = 0;
  // Up to `count` rows from the current one, in the columns set; an empty
  // set at the end.
  virtual HRESULT QueryRows(int count, std::vector<TRow>& rows) = 0;
};

class IMapiProp {
 public:
  virtual ~IMapiProp() = default;
  // The asked properties in order; a missing one as PT_ERROR
  // MAPI_E_NOT_FOUND (the answer then MAPI_W_ERRORS_RETURNED). A string or
  // binary value above kBigProp bytes comes back as PT_ERROR
  // MAPI_E_NOT_ENOUGH_MEMORY: read it with OpenPropertyText.
  virtual HRESULT GetProps(const std::vector<uint32_t>& tags, TRow& values) = 0;
  // The whole value of a string or binary property, cut to `limit` bytes
  // when `limit` is not 0.
  virtual HRESULT OpenPropertyText(uint32_t tag, size_t limit, std::string& text) = 0;
  virtual HRESULT GetIDsFromNames(const TNamedProp& name, uint32_t& id) = 0;
  // Writes are refused: the store is read-only.
  HRESULT SaveChanges(uint32_t) { return MAPI_E_NO_SUPPORT; }
};
constexpr size_t kBigProp = 16 * 1024;

class IMessage;
class IAttach : public IMapiProp {
 public:
  virtual HRESULT OpenEmbeddedMessage(std::unique_ptr<IMessage>& message) = 0;
};

class IMessage : public IMapiProp {
 public:
  virtual HRESULT GetRecipientTable(std::unique_ptr<IMapiTable>& table) = 0;
  virtual HRESULT GetAttachmentTable(std::unique_ptr<IMapiTable>& table) = 0;
  virtual HRESULT OpenAttach(uint32_t num, std::unique_ptr<IAttach>& attach) = 0;
  HRESULT SetReadFlag(uint32_t) { return MAPI_E_NO_SUPPORT; }
  HRESULT SubmitMessage(uint32_t) { return MAPI_E_NO_SUPPORT; }
};

class IMapiFolder : public IMapiProp {
 public:
  virtual HRESULT GetHierarchyTable(std::unique_ptr<IMapiTable>& table) = 0;
  virtual HRESULT GetContentsTable(std::unique_ptr<IMapiTable>& table) = 0;
  virtual HRESULT OpenMessage(const std::string& entry_id, std::unique_ptr<IMessage>& message) = 0;
  HRESULT DeleteMessages(const std::vector<std::string>&) { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyMessages(const std::vector<std::string>&, IMapiFolder*, bool) { return MAPI_E_NO_SUPPORT; }
  HRESULT CreateMessage(std::unique_ptr<IMessage>&) { return MAPI_E_NO_SUPPORT; }
};

class IMsgStore : public IMapiProp {
 public:
  virtual HRESULT OpenFolder(const std::string& entry_id, std::unique_ptr<IMapiFolder>& folder) = 0;
};

class IMapiSession {
 public:
  virtual ~IMapiSession() = default;
  // The message-store table: PR_DISPLAY_NAME_A, PR_ENTRYID, PR_DEFAULT_STORE,
  // PR_RESOURCE_FLAGS, PR_PROVIDER_DISPLAY_A, PR_PST_PATH_A.
  virtual HRESULT GetMsgStoresTable(std::unique_ptr<IMapiTable>& table) = 0;
  virtual HRESULT OpenMsgStore(const std::string& entry_id, std::shared_ptr<IMsgStore>& store) = 0;
  // No address book here.
  HRESULT OpenAddressBook() { return MAPI_E_NO_SUPPORT; }
  // Reads the store's folder tree (names, counts, contents rows) into the
  // backend's keeping, so that a walk after it reads nothing again. It may
  // run on another thread before the session is handed to its user. The
  // messages whose class `read_ahead` accepts are read ahead too (within
  // the backend's memory budget), folder by folder in the order a reader
  // walks them; that part may run on another thread while the session is
  // read (the backend serialises the two), and a message its user asks for
  // first is read for the user and passed over here.
  virtual void ReadFolderTree(const std::function<bool(const std::string& message_class)>& read_ahead = nullptr) = 0;
  // Frees what ReadFolderTree read ahead of the messages and was not asked
  // for, and ends the reading ahead (a reader done with the store).
  virtual void DropReadAhead() = 0;
};

// Entry ids of this layer: 4 zero flag bytes, the store's 16-byte record key
// and the 4-byte node id (little-endian). A store's own id is the flag bytes
// and its key alone.
std::string MakeEntryId(const std::string& record_key, uint32_t node_id);
bool SplitEntryId(const std::string& entry_id, std::string& record_key, uint32_t& node_id);

// A session over one backend (the fake's, or a file's).
std::unique_ptr<IMapiSession> OpenSession(std::shared_ptr<TStoreBackend> backend, const std::string& pst_path);

// A session over one .pst/.ost file through libpff: MAPI_E_LOGON_FAILED with
// `error` set when the file cannot be opened as a store (missing, not a
// regular file, not a personal-folder file, damaged headers).
HRESULT OpenPstSession(const std::string& path, std::unique_ptr<IMapiSession>& session, std::string& error);

}  // namespace j8::mapi
