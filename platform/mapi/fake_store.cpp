/*
 * Serves a tree of plain structs, built by a test, through the same backend interface the MAPI
 * session code reads from. The store and the backends it hands out share one state (name, id
 * index, named properties) and one root, so changes a test makes after opening a session show up
 * in later reads. Node wrappers are made on demand and hold the struct they wrap, not a copy of
 * it; embedded messages are the exception.
 */
#include "platform/mapi/fake_store.h"

#include <algorithm>
#include <map>

namespace j8::mapi {

struct TFakeStore::TState {
  std::string Name;
  // Weak, so the index does not keep nodes alive: the tree and the test own them. An id whose node
  // has gone is treated as not found.
  std::map<uint32_t, std::weak_ptr<TFakeNode>> Nodes;
  std::map<TNamedProp, uint32_t> Names;
  uint32_t NextId = 0x8022;
};

namespace {

class TFakeMapiNode : public TMapiNode {
 public:
  explicit TFakeMapiNode(std::shared_ptr<TFakeNode> n) : n_(std::move(n)) {}
  uint32_t NodeId() override { return n_->Id; }
  HRESULT ReadProps(TPropMap& props) override {
    props = n_->Props;
    return plat::S_OK;
  }
  HRESULT SubFolders(std::vector<std::shared_ptr<TMapiNode>>& folders) override {
    folders.clear();
    // Wraps one level only. A folder that lists its own ancestor therefore causes no endless
    // recursion here; the walker has to detect the loop.
    for (auto& f : n_->Folders) folders.push_back(std::make_shared<TFakeMapiNode>(f));
    return plat::S_OK;
  }
  HRESULT MessageCount(int& count) override {
    count = static_cast<int>(n_->Messages.size());
    return plat::S_OK;
  }
  HRESULT MessageAt(int index, std::shared_ptr<TMapiNode>& message) override {
    if (index < 0 || index >= static_cast<int>(n_->Messages.size())) return MAPI_E_NOT_FOUND;
    message = std::make_shared<TFakeMapiNode>(n_->Messages[static_cast<size_t>(index)]);
    return plat::S_OK;
  }
  HRESULT Recipients(std::vector<TPropMap>& rows) override {
    rows = n_->RecipientRows;
    return plat::S_OK;
  }
  HRESULT AttachmentCount(int& count) override {
    count = static_cast<int>(n_->Attachments.size());
    return plat::S_OK;
  }
  HRESULT AttachmentProps(int index, TPropMap& props) override {
    if (index < 0 || index >= static_cast<int>(n_->Attachments.size())) return MAPI_E_NOT_FOUND;
    const TFakeAttachment& a = n_->Attachments[static_cast<size_t>(index)];
    props = a.Props;
    if (a.Embedded) props[PR_ATTACH_DATA_OBJ] = IntProp(PR_ATTACH_DATA_OBJ, 0);
    // The size is filled in only when the test set none, so a test can give a size that differs
    // from the data. Three bytes of data and no size give 3.
    if (!a.Embedded && !props.count(PR_ATTACH_SIZE))
      props[PR_ATTACH_SIZE] = IntProp(PR_ATTACH_SIZE, static_cast<int64_t>(a.Data.size()));
    return plat::S_OK;
  }
  HRESULT AttachmentData(int index, size_t limit, std::string& data) override {
    if (index < 0 || index >= static_cast<int>(n_->Attachments.size())) return MAPI_E_NOT_FOUND;
    const TFakeAttachment& a = n_->Attachments[static_cast<size_t>(index)];
    if (a.Embedded) return MAPI_E_NOT_FOUND;
    // The limit is taken literally: 0 gives an empty string, and SIZE_MAX gives everything.
    data = a.Data.substr(0, limit);
    return plat::S_OK;
  }
  HRESULT EmbeddedMessage(int index, std::shared_ptr<TMapiNode>& message) override {
    if (index < 0 || index >= static_cast<int>(n_->Attachments.size())) return MAPI_E_NOT_FOUND;
    const TFakeAttachment& a = n_->Attachments[static_cast<size_t>(index)];
    if (!a.Embedded) return MAPI_E_NOT_FOUND;
    // The copy gets id 0 so that the opened message receives no entry id, while the test's own
    // node keeps its id. Changes made to the original after this do not reach the opened message's
    // node.
    auto copy = std::make_shared<TFakeNode>(*a.Embedded);
    copy->Id = 0;
    message = std::make_shared<TFakeMapiNode>(copy);
    return plat::S_OK;
  }

 private:
  std::shared_ptr<TFakeNode> n_;
};

class TFakeBackend : public TStoreBackend {
 public:
  TFakeBackend(std::shared_ptr<TFakeStore::TState> s, std::shared_ptr<TFakeNode> root)
      : s_(std::move(s)), root_(std::move(root)) {}
  std::string DisplayName() override { return s_->Name; }
  std::string RecordKey() override {
    std::string key = "fake:" + s_->Name;
    // Exactly 16 bytes, the width of the key inside an entry id. "fake:" takes 5, so only the
    // first 11 bytes of the name count: two stores whose names agree that far share a key.
    key.resize(16, '\0');
    return key;
  }
  HRESULT Root(std::shared_ptr<TMapiNode>& root) override {
    root = std::make_shared<TFakeMapiNode>(root_);
    return plat::S_OK;
  }
  HRESULT NodeById(uint32_t id, std::shared_ptr<TMapiNode>& node) override {
    auto it = s_->Nodes.find(id);
    // lock() gives null for a node that was destroyed while its index entry stayed behind.
    auto n = it == s_->Nodes.end() ? nullptr : it->second.lock();
    if (!n) return MAPI_E_NOT_FOUND;
    node = std::make_shared<TFakeMapiNode>(n);
    return plat::S_OK;
  }
  HRESULT IdOfName(const TNamedProp& name, uint32_t& id) override {
    // A lookup never assigns an id; only NamedTag does, so a name the test has not registered is
    // reported as not found.
    auto it = s_->Names.find(name);
    if (it == s_->Names.end()) return MAPI_E_NOT_FOUND;
    id = it->second;
    return plat::S_OK;
  }

 private:
  std::shared_ptr<TFakeStore::TState> s_;
  std::shared_ptr<TFakeNode> root_;
};

}  // namespace

TFakeStore::TFakeStore(std::string name) : state_(std::make_shared<TState>()) {
  state_->Name = std::move(name);
  root_ = std::make_shared<TFakeNode>();
  // The root takes the first id, 0x8022; folders and messages then count on from 0x8023 in one
  // shared sequence.
  root_->Id = state_->NextId++;
  root_->Props[PR_DISPLAY_NAME_A] = StringProp(PR_DISPLAY_NAME_A, state_->Name);
  state_->Nodes[root_->Id] = root_;
}

std::shared_ptr<TFakeNode> TFakeStore::AddFolder(const std::shared_ptr<TFakeNode>& parent, const std::string& name,
                                                 const std::string& container_class) {
  auto f = std::make_shared<TFakeNode>();
  f->Id = state_->NextId++;
  f->Props[PR_DISPLAY_NAME_A] = StringProp(PR_DISPLAY_NAME_A, name);
  if (!container_class.empty())
    f->Props[PR_CONTAINER_CLASS_A] = StringProp(PR_CONTAINER_CLASS_A, container_class);
  (parent ? parent : root_)->Folders.push_back(f);
  state_->Nodes[f->Id] = f;
  return f;
}

std::shared_ptr<TFakeNode> TFakeStore::AddMessage(const std::shared_ptr<TFakeNode>& folder,
                                                  const std::string& message_class, const std::string& subject,
                                                  int64_t mod_time) {
  auto m = std::make_shared<TFakeNode>();
  m->Id = state_->NextId++;
  m->Props[PR_MESSAGE_CLASS_A] = StringProp(PR_MESSAGE_CLASS_A, message_class);
  m->Props[PR_SUBJECT_A] = StringProp(PR_SUBJECT_A, subject);
  m->Props[PR_LAST_MODIFICATION_TIME] = IntProp(PR_LAST_MODIFICATION_TIME, mod_time);
  m->Props[PR_CREATION_TIME] = IntProp(PR_CREATION_TIME, mod_time);
  m->Props[PR_MESSAGE_FLAGS] = IntProp(PR_MESSAGE_FLAGS, 1);
  folder->Messages.push_back(m);
  state_->Nodes[m->Id] = m;
  return m;
}

// Takes the message out of both the folder and the id index. Holders of the node, such as a
// message that is already open, can still read it.
void TFakeStore::RemoveMessage(const std::shared_ptr<TFakeNode>& folder, const std::shared_ptr<TFakeNode>& message) {
  auto& v = folder->Messages;
  v.erase(std::remove(v.begin(), v.end(), message), v.end());
  state_->Nodes.erase(message->Id);
}

uint32_t TFakeStore::NamedTag(const TNamedProp& name, uint32_t type) {
  // The new id is computed before the insertion: the first name gets 0x8000, the second 0x8001.
  // For a known name emplace changes nothing and the earlier id is used again, whatever type is
  // asked for.
  auto [it, added] = state_->Names.emplace(name, 0x8000 + static_cast<uint32_t>(state_->Names.size()));
  return MakeTag(it->second, type);
}

// The session's backend shares ownership of the state and the root, so the session stays usable
// after this store object is destroyed.
std::unique_ptr<IMapiSession> TFakeStore::Session(const std::string& path) {
  return OpenSession(std::make_shared<TFakeBackend>(state_, root_), path);
}

}  // namespace j8::mapi
