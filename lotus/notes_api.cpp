/*
 * Keeps the process's one Notes backend and hands out a reference to it, starting with one that
 * refuses every request. The lock covers only the pointer, so a reference from NotesBackend holds
 * good only until SetNotesBackend puts another in place.
 */
#include "lotus/notes_api.h"

#include <mutex>

namespace j8 {
namespace {

// No Notes here: every database stays closed.
class TUnavailableBackend : public INotesBackend {
 public:
  bool Available() override { return false; }
  std::string Unavailable() override { return "no Notes installation can be reached on this system"; }
  std::string DataDirectory() override { return ""; }
  std::string EnvironmentString(const std::string&) override { return ""; }
  std::unique_ptr<INotesDatabase> NewDatabase() override { return nullptr; }
  std::vector<std::string> ListDatabaseFiles(const std::string&) override { return {}; }
  bool ShowInClient(const std::string&) override { return false; }
};

std::mutex& BackendLock() {
  static std::mutex lock;
  return lock;
}

std::unique_ptr<INotesBackend>& Installed() {
  // Built on first use, so it is ready even for callers that run during static initialization.
  static std::unique_ptr<INotesBackend> backend = std::make_unique<TUnavailableBackend>();
  return backend;
}

}  // namespace

INotesBackend& NotesBackend() {
  std::lock_guard<std::mutex> hold(BackendLock());
  return *Installed();
}

void SetNotesBackend(std::unique_ptr<INotesBackend> backend) {
  std::lock_guard<std::mutex> hold(BackendLock());
  // The assignment destroys the former backend while the lock is held.
  Installed() = backend ? std::move(backend) : std::make_unique<TUnavailableBackend>();
}

}  // namespace j8
