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
#include <memory>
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
// Opens the sessions of `paths` on a few threads and reads their folder
// trees, and the messages `read_ahead` accepts by file and class (it is
// asked on those threads); OpenPstStoreSession then hands each out once
// (while the file is unchanged). DropPstSessionsAhead frees those not taken.
void OpenPstSessionsAhead(
    const std::vector<std::string>& paths,
    const std::function<bool(const std::string& path, const std::string& message_class)>& read_ahead = nullptr);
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
