/*
 * Reads the description of carried files from a record stream and writes those files into a target
 * folder. MakeCarriedInstaller cuts one stream out of the owner's resource and keeps just names
 * and sizes; the caller then sets the folder and the callbacks and calls Install. For each file,
 * Install asks GetData for the bytes, which searches the whole resource for that file's record
 * headers. Names and sizes must therefore match the resource exactly.
 */
#include "ui/saved/installer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/assert.h"
#include "base/str_utils.h"
#include "base/temp_file.h"
#include "services/identity.h"
#include "ui/saved/carried_data.h"

namespace j8 {

namespace fs = std::filesystem;

namespace {

// One record's header at `pos`: its letter and length; the position after
// the ":" (or the end). A length that is empty or not decimal counts as 0.
struct Record {
  char Letter = 0;
  uint64_t Length = 0;
  size_t Payload = 0;
};

// For "p5:a.txtd3:xyz" the first call, at 0, gives letter "p", length 5 and payload 3. The caller
// goes on at 3 + 5 = 8 and gets "d", length 3 and payload 11; the next position, 14, is the end.
bool NextRecord(std::string_view s, size_t pos, Record& r) {
  if (pos >= s.size()) return false;
  r.Letter = s[pos++];
  const size_t colon = s.find(':', pos);
  const size_t end = colon == std::string_view::npos ? s.size() : colon;
  uint64_t n = 0;
  bool decimal = end > pos;
  for (size_t i = pos; i < end && decimal; ++i) {
    // Capping at the stream's size keeps a long run of digits from overflowing. A capped length is
    // still larger than what follows the header, so ReadData sees it as cut short.
    if (s[i] < '0' || s[i] > '9') decimal = false;
    else n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(s[i] - '0'), s.size());
  }
  r.Length = decimal ? n : 0;
  r.Payload = colon == std::string_view::npos ? s.size() : colon + 1;
  return true;
}

// Serves both to write a stream and as the search key in GetData, so the two must stay the same
// byte for byte. A file "a.txt" of 3 bytes gives "p5:a.txtd3:".
std::string Header(const TInstallerFile& f) {
  return "p" + std::to_string(f.Name.size()) + ":" + f.Name + "d" + std::to_string(f.Size) + ":";
}

std::string WithSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// A carried name is a relative path that stays inside the target folder.
bool StaysInside(const std::string& name) {
  // Tested part by part, so "a..b" passes while "a/../b" is refused, although it would end up
  // inside.
  const fs::path p(name);
  if (name.empty() || p.is_absolute()) return false;
  for (const fs::path& part : p)
    if (part == "..") return false;
  return true;
}

void MakeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder))
    throw EInstallerError("Error creating directory " + folder.string() + "; Install terminated.");
}

}  // namespace

// Null is kept for bytes that are missing, which is why an empty file gets a non-null pointer. A
// place found in the resource is remembered and points into it without a copy. After changing Name
// or Size, call SetData(nullptr), or the old place is still returned.
const char* TInstallerFile::GetData() {
  static const char kNothing[1] = {0};
  if (Size == 0) return kNothing;  // an empty file has no bytes to find
  if (has_own_) return own_.data();
  if (found_ == nullptr && owner_ != nullptr) {
    const std::string_view res = CarriedResource(owner_->OwnerClass());
    const std::string header = Header(*this);
    const size_t at = res.find(header);
    // The header must be followed by at least Size bytes; subtracting from the total avoids a sum
    // that could overflow.
    if (at != std::string_view::npos && res.size() - (at + header.size()) >= Size)
      found_ = res.data() + at + header.size();
  }
  return found_;
}

// Size must be set before the call, since it tells how many bytes to copy from the source.
void TInstallerFile::SetData(const char* source) {
  own_.clear();
  has_own_ = false;
  found_ = nullptr;
  if (source == nullptr) return;
  own_.assign(source, source + Size);
  has_own_ = true;
}

TInstallerFile* TInstallerFiles::GetItem(int index) const {
  return index < 0 || index >= GetCount() ? nullptr : files_[static_cast<size_t>(index)].get();
}

TInstallerFile* TInstallerFiles::FindFile(const std::string& name) const {
  for (const auto& f : files_)
    if (f->Name == name) return f.get();
  return nullptr;
}

// Shrinking destroys the dropped files, and pointers from GetItem to them with it. Growing leaves
// existing pointers valid, because the list holds each file by its own pointer.
void TInstallerFiles::SetCount(int count) {
  count = std::max(count, 0);
  if (count < GetCount()) files_.resize(static_cast<size_t>(count));
  while (GetCount() < count) files_.push_back(std::make_unique<TInstallerFile>(owner_));
}

void TInstallerFiles::SetItem(int index, const TInstallerFile* source) {
  TInstallerFile* f = GetItem(index);
  if (f == nullptr) return;
  if (source == nullptr) {
    f->Name.clear();
    f->Size = 0;
    f->SetData(nullptr);
    return;
  }
  f->Name = source->Name;
  f->Size = source->Size;
  // Name and Size are already set, as SetData needs them. When the source has no bytes of its own,
  // the copy looks them up in its own owner's resource.
  f->SetData(source->has_own_ ? source->own_.data() : nullptr);
}

void TInstallerFiles::Assign(const TInstallerFiles& source) {
  SetCount(source.GetCount());
  for (int i = 0; i < source.GetCount(); ++i) SetItem(i, source.GetItem(i));
}

void TInstallerFiles::ReadData(std::string_view s, bool withData) {
  files_.clear();
  // Counted separately, so names and sizes pair up by their position among records of their
  // letter, even for "p", "p", "d", "d". GetData, however, finds bytes only where a "d" record
  // directly follows its "p" record.
  size_t names = 0, datas = 0;
  auto nth = [this](size_t n) {
    while (files_.size() <= n) files_.push_back(std::make_unique<TInstallerFile>(owner_));
    return files_[n].get();
  };
  Record r;
  for (size_t pos = 0; NextRecord(s, pos, r);) {
    const size_t avail = s.size() - r.Payload;
    // Files read so far stay. A name whose data record is cut keeps Size 0.
    if (r.Length > avail) break;  // cut short
    const std::string_view payload = s.substr(r.Payload, static_cast<size_t>(r.Length));
    if (r.Letter == 'p') {
      nth(names++)->Name = std::string(payload);
    } else if (r.Letter == 'd') {
      TInstallerFile* f = nth(datas++);
      f->Size = static_cast<uint32_t>(payload.size());
      if (withData) {
        f->SetData(payload.data());
      } else {
        f->SetData(nullptr);
      }
    }
    // Moves past at least the letter even when the length is 0, so the loop ends.
    pos = r.Payload + payload.size();
  }
}

std::string TInstallerFiles::WriteData() const {
  std::string out;
  for (const auto& f : files_) {
    const char* data = f->GetData();
    J8_ASSERT(data != nullptr || f->Size == 0);
    out += Header(*f);
    if (f->Size > 0) out.append(data, f->Size);
  }
  return out;
}

// Install uses TargetDir for dirUser and so does not come here with it.
std::string GetStdDir(TStdDir dir) {
  switch (dir) {
    case TStdDir::dirExe: return WithSlash(AppDir);
    case TStdDir::dirProgramFiles: return "/opt/";
    case TStdDir::dirCommonFiles: return "/usr/share/";
    case TStdDir::dirDesktop: {
      const char* home = std::getenv("HOME");
      return WithSlash(std::string(home != nullptr ? home : "")) + "Desktop/";
    }
    case TStdDir::dirWindows: return "/";
    case TStdDir::dirWindowsSystem: return "/usr/lib/";
    case TStdDir::dirWindowsTemp: return WithSlash(GetSystemTempFolder());
    case TStdDir::dirMainDriveRoot: return "/";
    case TStdDir::dirUser: break;
  }
  J8_ASSERT(false);  // dirUser has no standard folder
  return {};
}

TInstaller::TInstaller(std::string ownerClass, std::string name)
    : owner_class_(std::move(ownerClass)), name_(std::move(name)) {}

// Files are written one at a time; when one throws, those before it stay in place. Setting skip in
// OnBeforeInstall ends the whole run, without OnAfterInstall; in the file callbacks it passes over
// just that file.
void TInstaller::Install() {
  bool skip = false;
  if (OnBeforeInstall) OnBeforeInstall(*this, skip);
  if (skip) return;
  std::string target;
  if (PromptForDir || InstallDir == TStdDir::dirUser) {
    // The caller must have set TargetDir: an empty one becomes "/".
    target = WithSlash(TargetDir);
  } else {
    // With dirProgramFiles, CompanyName "Co" and AppName "App" this gives "/opt/Co/App/"; an empty
    // name adds no level.
    target = GetStdDir(InstallDir);
    if (!CompanyName.empty()) target += CompanyName + "/";
    if (!AppName.empty()) target += AppName + "/";
  }
  for (int i = 0; i < Files.GetCount(); ++i) {
    TInstallerFile* f = Files.GetItem(i);
    if (!StaysInside(f->Name))
      throw EInstallerError("Error copying file " + target + f->Name + "; Install terminated.");
    std::string path = target + f->Name;
    // Runs before the callbacks, which may change the path. One that picks another folder has to
    // make sure it exists.
    MakeFolder(fs::path(path).parent_path());
    skip = false;
    std::error_code ec;
    // Looks at the link itself, so a link whose target is gone also counts as an existing file.
    if (fs::exists(fs::symlink_status(path, ec)) && OnFileExists) OnFileExists(*this, path, skip);
    if (skip) continue;
    if (OnBeforeCopyFile) OnBeforeCopyFile(*this, path, skip);
    if (skip) continue;
    // Fetched after the callbacks, so a file they skip does not need to have its bytes.
    const char* data = f->GetData();
    if (data == nullptr && f->Size > 0)
      throw EInstallerError("Error copying file " + path + "; Install terminated.");
    // Written beside and renamed over, so an existing file is replaced whole
    // (a read-only one too) and a failed write leaves it as it was.
    const std::string tmp = path + ".part";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      if (!out) throw EInstallerError("Error copying file " + path + "; Install terminated.");
      if (f->Size > 0) out.write(data, f->Size);
      out.close();
      if (!out) {
        fs::remove(tmp, ec);
        throw Exception("Error writing " + path);
      }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
      fs::remove(tmp, ec);
      throw EInstallerError("Error copying file " + path + "; Install terminated.");
    }
    // Forgets the place found in the resource; a file with its own copy keeps it.
    if (!f->HasOwnData()) f->SetData(nullptr);
    if (OnAfterCopyFile) OnAfterCopyFile(*this, path);
  }
  if (CopySelf) {
    std::string path = target + (UseAppName && !AppName.empty() ? AppName : AppExeName);
    const std::string self = WithSlash(AppDir) + AppExeName;
    std::error_code ec;
    // When the target is the running program itself there is nothing to copy. Going on would fail
    // to copy a file onto itself, and the fallback below would then move the program away from
    // under its own name. A target that does not exist yet gives false, and the copy goes ahead.
    if (!fs::equivalent(path, self, ec)) {
      MakeFolder(fs::path(path).parent_path());
      skip = false;
      if (fs::exists(fs::symlink_status(path, ec)) && OnFileExists) OnFileExists(*this, path, skip);
      if (!skip && OnBeforeCopyFile) OnBeforeCopyFile(*this, path, skip);
      if (!skip) {
        fs::copy_file(self, path, fs::copy_options::overwrite_existing, ec);
        if (ec) {
          // Move a copy in use aside to the first free backup name.
          std::string backup;
          for (int n = 0; backup.empty(); ++n) {
            const std::string cand = path + ".old" + (n == 0 ? "" : std::to_string(n));
            // Tries ".old", ".old1", ".old2" and so on. An earlier backup is deleted first where
            // possible and its name used again; one that stays moves the search to the next
            // number.
            fs::remove(cand, ec);
            if (!fs::exists(fs::symlink_status(cand, ec))) backup = cand;
          }
          fs::rename(path, backup, ec);
          // Overwrites the error of the rename, so this second attempt alone decides whether a
          // message is shown.
          fs::copy_file(self, path, fs::copy_options::overwrite_existing, ec);
        }
        if (ec && OnErrorMessage) {
          OnErrorMessage("Error creating " + path + "; Install terminated. Check your operating " +
                         "system settings for installation privileges.");
        }
        if (OnAfterCopyFile) OnAfterCopyFile(*this, path);
      }
    }
  }
  if (OnAfterInstall) OnAfterInstall(*this);
}

// The class name matches in any case. The view carries its length, so zero bytes inside the data
// do not end it.
std::string_view CarriedResource(const std::string& ownerClass) {
  if (LowerAscii(ownerClass) != "tmainform") return {};
  return {reinterpret_cast<const char*>(kCarriedMainForm), kCarriedMainFormSize};
}

// Unlike the class name, the installer name must match exactly. The table's offsets count from the
// start of the whole resource.
std::string_view CarriedInstallerStream(const std::string& installerName) {
  const std::string_view all = CarriedResource("TMainForm");
  for (size_t i = 0; i < kCarriedStreamCount; ++i)
    if (installerName == kCarriedStreams[i].Installer) return all.substr(kCarriedStreams[i].Offset, kCarriedStreams[i].Size);
  return {};
}

std::unique_ptr<TInstaller> MakeCarriedInstaller(const std::string& installerName) {
  // Made on the heap because Files and its entries keep the installer's address, which must not
  // change. An unknown name gives an installer with no files.
  auto inst = std::make_unique<TInstaller>("TMainForm", installerName);
  inst->Files.ReadData(CarriedInstallerStream(installerName), false);
  return inst;
}

}  // namespace j8
