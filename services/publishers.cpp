/*
 * Collects folders from the registry into a shared list and tests paths against it by prefix. A
 * mutex guards the list. An unset optional means "not loaded", which differs from a loaded but
 * empty list: the latter makes a further load return at once.
 */
#include "services/publishers.h"

#include <mutex>
#include <optional>

#include "base/str_utils.h"
#include "platform/registry/registry.h"
#include "services/identity.h"

namespace j8 {

namespace {

std::mutex g_mutex;
std::optional<std::vector<std::string>> g_folders;

// `folder` is `path` or one of its ancestors.
bool Holds(const std::string& folder, const std::string& path) {
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
  // The prefix must end at a component boundary: "/data" against "/database" finds a "b" instead
  // of a slash and fails. "/" needs its own case because its slash is already part of the prefix.
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

}  // namespace

void LoadPublisherDatabases(bool current_user) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_folders) return;
  std::vector<std::string> folders;
  plat::Hive hive = current_user ? plat::Hive::CurrentUser : plat::Hive::LocalMachine;
  std::string root = "\\Software\\" + GetProductName() + "\\Publishers";
  try {
    auto publishers = plat::RegKey::Open(hive, root, plat::RegAccess::Query);
    std::vector<std::string> names = publishers ? publishers->SubKeyNames() : std::vector<std::string>();
    for (const auto& p : names) {
      auto databases = plat::RegKey::Open(hive, root + "\\" + p + "\\Databases", plat::RegAccess::Query);
      if (!databases) continue;
      for (const auto& value_name : databases->ValueNames()) {
        auto value = databases->Read(value_name);
        if (!value || (value->type != plat::RegType::Sz && value->type != plat::RegType::ExpandSz)) continue;
        std::string folder = WithoutTrailingSlashes(value->data);
        if (folder.empty()) continue;
        bool covered = false;
        for (const auto& f : folders) covered = covered || Holds(f, folder);
        if (covered) continue;
        for (auto it = folders.begin(); it != folders.end(); ++it) {
          if (Holds(folder, *it)) {
            folders.erase(it);
            // Erasing invalidates the iterator, so the loop must stop here. Other entries inside
            // the new folder stay listed, which does not change the answer of a lookup.
            break;
          }
        }
        folders.push_back(folder);
      }
    }
  } catch (const plat::ERegistryError&) {
    // An unreadable hive gives no publisher folders; scanning goes on.
  }
  // Reached after a registry error too: folders gathered before it are kept, and the load counts
  // as done.
  g_folders = std::move(folders);
}

bool IsInPublisherDatabase(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_folders) return false;
  for (const auto& f : *g_folders)
    if (Holds(f, path)) return true;
  return false;
}

std::vector<std::string> PublisherDatabases() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_folders ? *g_folders : std::vector<std::string>();
}

void FreePublisherDatabases() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_folders.reset();
}

}  // namespace j8
