#pragma once
// The user's list of Outlook data files (.pst/.ost) and the profiles made
// for them. The list lives in the settings section
// "GeneralEmailOutlookPSTOptions" (keys 000000.Name, 000001.Name, ... up to
// the first empty value, through the administrator override); the older
// "ol-pstfiles.txt" in the data folder (one path per line) is moved into it
// once. Every file is read through a profile of its own, named
// "J8 Profile " + CRC-32 of the path (8 upper-case hex digits) + " (" + file
// name + ")", at most 64 characters. Here a profile is simulated: it is the
// name of one file's session, opened read-only through the MAPI layer.
//
// Thread: the list's load and save run on the user-interface thread (the
// settings store's); they publish the list to a copy the scanner thread
// reads (PstFilesSnapshot). The session cache has its own lock.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/mapi.h"

namespace j8 {

std::string GetPSTOptionsSection();
// The sorted list without duplicates (case-insensitive, as the original),
// migrating "ol-pstfiles.txt"; nullopt when there is none.
std::optional<std::vector<std::string>> LoadPSTFileList();
void SavePSTFileList(const std::vector<std::string>& list);
bool IsPSTListLocked();
// The first run's reset: the list (or an empty one with one empty entry)
// saved.
void InitPSTFileListSetting();
// Removes the path when listed; logs "RemovePSTFile: " + path.
void RemovePSTFile(const std::string& path);
// The listed file whose profile is `profile` ("" when none).
std::string GetProfilePSTFile(const std::string& profile);
std::string MakePSTProfileName(const std::string& path);

// The last list loaded or saved (the scanner thread's view). Tests may set it.
std::vector<std::string> PstFilesSnapshot();
void SetPstFilesSnapshot(std::vector<std::string> list);

// Whether a path may be read as a store: a regular file inside the user's
// home folder or under /media, /mnt or /run/media (the list comes from the
// settings, which an administrator's override may fill). `why` says why not.
bool IsAllowedStorePath(const std::string& path, std::string& why);

// The session of a store file: opened once and kept while the file keeps its
// size and time (unless the cache is off); a changed file is opened again.
// Answers the layer's code; `why` is set on failure.
mapi::HRESULT OpenPstStoreSession(const std::string& path, std::shared_ptr<mapi::IMapiSession>& session,
                                  std::string& why);
void DropPstSession(const std::string& path);
// Reading the stores of a scan ahead, on a few threads. Made by
// OpenPstSessionsAhead, which opens the sessions of `paths` and reads their
// folder trees before it returns; OpenPstStoreSession then hands each out
// once (while the file is unchanged), and DropPstSessionsAhead frees those not
// taken. The messages `wanted` accepts by file and class are then read ahead
// on those threads, store after store in list order, while the scan reads
// the stores: the layer serialises the calls on one file, and a message its
// reader asks for first is read by the reader. `wanted` is asked on those
// threads. The object's end stops the reading ahead and joins its threads;
// what was read stays with its session for its reader.
class TPstReadAhead {
 public:
  using TWanted = std::function<bool(const std::string& path, const std::string& message_class)>;
  TPstReadAhead(std::vector<std::string> paths, TWanted wanted);
  ~TPstReadAhead();
  TPstReadAhead(const TPstReadAhead&) = delete;
  TPstReadAhead& operator=(const TPstReadAhead&) = delete;

 private:
  void Run(bool caller);
  std::vector<std::string> paths_;
  TWanted wanted_;
  std::vector<std::shared_ptr<mapi::IMapiSession>> opened_;  // by path index
  std::atomic<size_t> next_open_{0}, next_read_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable all_open_;
  size_t open_done_ = 0;
  std::vector<std::thread> pool_;
};
std::unique_ptr<TPstReadAhead> OpenPstSessionsAhead(const std::vector<std::string>& paths,
                                                    TPstReadAhead::TWanted wanted = nullptr);
void DropPstSessionsAhead();
void SetPstSessionCacheEnabled(bool on);
// Test seam: the sessions of paths given here come from the factory (fake
// stores); a null factory removes it.
void SetPstSessionFactoryForTesting(
    std::function<std::unique_ptr<mapi::IMapiSession>(const std::string& path)> factory);

// The file's stamp (its size and modification time to the nanosecond);
// "" when it cannot be read.
std::string StoreFileStamp(const std::string& path);

}  // namespace j8
