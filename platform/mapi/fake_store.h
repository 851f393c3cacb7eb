#pragma once
// The in-memory backend of the MAPI layer for tests: a tree of folders and
// messages built by the test, with recipients, attachments (data or embedded
// messages) and named properties. A folder may be made to list one of its
// ancestors among its sub-folders (a damaged tree with a loop).
#include <memory>
#include <string>
#include <vector>

#include "platform/mapi/mapi.h"

namespace j8::mapi {

struct TFakeAttachment {
  TPropMap Props;
  std::string Data;
  std::shared_ptr<struct TFakeNode> Embedded;
};

struct TFakeNode {
  uint32_t Id = 0;
  TPropMap Props;
  std::vector<std::shared_ptr<TFakeNode>> Folders, Messages;
  std::vector<TPropMap> RecipientRows;
  std::vector<TFakeAttachment> Attachments;
};

class TFakeStore {
 public:
  explicit TFakeStore(std::string name);
  // A folder under `parent` (the root when null), with its display name and
  // container class ("" for none).
  std::shared_ptr<TFakeNode> AddFolder(const std::shared_ptr<TFakeNode>& parent, const std::string& name,
                                       const std::string& container_class);
  // A message of `message_class` with its subject and modification time.
  std::shared_ptr<TFakeNode> AddMessage(const std::shared_ptr<TFakeNode>& folder, const std::string& message_class,
                                        const std::string& subject, int64_t mod_time);
  void RemoveMessage(const std::shared_ptr<TFakeNode>& folder, const std::shared_ptr<TFakeNode>& message);
  // A named property's id (given on first use) and its tag of `type`.
  uint32_t NamedTag(const TNamedProp& name, uint32_t type);
  std::shared_ptr<TFakeNode> Root() { return root_; }
  // A session over the store, as OpenPstSession gives one over a file.
  std::unique_ptr<IMapiSession> Session(const std::string& path);

  struct TState;

 private:
  std::shared_ptr<TState> state_;
  std::shared_ptr<TFakeNode> root_;
};

}  // namespace j8::mapi
