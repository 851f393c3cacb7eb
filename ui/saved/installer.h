#pragma once
// Carried files: whole files built into the program and written out on
// demand, such as the saved-search packages the main window installs.
//
// The files of one installer are described by its "Data" stream, a sequence
// of records, each a type letter, a decimal length in ASCII digits, ":" and
// that many bytes: "p" + the name's length + ":" + the name (a path relative
// to the target folder), then "d" + the data's size + ":" + the bytes. The
// n-th "p" record names the n-th file and the n-th "d" record gives its
// size; records of other letters are skipped; a length that is empty or not
// decimal counts as 0.
//
// At run time only names and sizes are kept from the stream; a file's bytes
// are looked up when needed in the program's carried resource of the
// installer's owner (the first occurrence of the file's "p" and "d" record
// headers), so every installer of one owner shares one blob.
//
// Thread: any, one installer per thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/exception.h"

namespace j8 {

class TInstaller;

class TInstallerFile {
 public:
  explicit TInstallerFile(TInstaller* owner) : owner_(owner) {}

  std::string Name;
  uint32_t Size = 0;

  // The file's bytes (Size of them): its own copy when it has one, else the
  // place in the owner's carried resource; null when they cannot be found.
  const char* GetData();
  // Drops the data; a non-null source is copied (Size bytes) into an own
  // buffer, which only a stream read with its data (design time) may do.
  void SetData(const char* source);
  bool HasOwnData() const { return !own_.empty() || (Size == 0 && has_own_); }

 private:
  friend class TInstallerFiles;
  TInstaller* owner_;
  std::vector<char> own_;
  bool has_own_ = false;
  const char* found_ = nullptr;
};

class TInstallerFiles {
 public:
  explicit TInstallerFiles(TInstaller* owner) : owner_(owner) {}

  int GetCount() const { return static_cast<int>(files_.size()); }
  // Null when out of range.
  TInstallerFile* GetItem(int index) const;
  // The first file whose name equals `name` exactly; null when none.
  TInstallerFile* FindFile(const std::string& name) const;
  // Drops the files from `count` on and adds empty ones up to it.
  void SetCount(int count);
  // Copies the name, size and (when it has them) the bytes of `source`; a
  // null source empties the file; an out-of-range index does nothing.
  void SetItem(int index, const TInstallerFile* source);
  void Assign(const TInstallerFiles& source);

  // Empties the list and reads a "Data" stream; with `withData` the bytes
  // are copied (design time), else only names and sizes are kept. A stream
  // cut short keeps what it held in full.
  void ReadData(std::string_view stream, bool withData);
  // The "Data" stream of the files (every file must have its bytes).
  std::string WriteData() const;

 private:
  TInstaller* owner_;
  std::vector<std::unique_ptr<TInstallerFile>> files_;
};

// Folders an installer may install into.
enum class TStdDir {
  dirProgramFiles,
  dirExe,
  dirDesktop,
  dirWindows,
  dirWindowsSystem,
  dirWindowsTemp,
  dirCommonFiles,
  dirMainDriveRoot,
  dirUser
};

// The standard folder, with a trailing "/". dirExe is the running program's
// folder; dirProgramFiles and dirCommonFiles the system's shared program
// folders ("/opt/", "/usr/share/"); dirDesktop the user's desktop folder;
// dirWindows, dirWindowsSystem and dirMainDriveRoot "/", "/usr/lib/" and
// "/"; dirWindowsTemp the temporary folder. dirUser has none (asserts).
std::string GetStdDir(TStdDir dir);

// An installer stops with this when a folder or a file cannot be made; its
// text is the message for the user.
class EInstallerError : public Exception {
 public:
  using Exception::Exception;
};

class TInstaller {
 public:
  // `ownerClass`: the class whose carried resource holds the bytes.
  explicit TInstaller(std::string ownerClass, std::string name = "");

  bool UseAppName = false;
  TInstallerFiles Files{this};
  std::string AppName;
  std::string CompanyName;
  TStdDir InstallDir = TStdDir::dirProgramFiles;
  bool CopySelf = false;
  // Asking the user for a folder is not offered; the caller sets TargetDir.
  bool PromptForDir = false;
  std::string TargetDir;

  std::function<void(TInstaller&, bool& skip)> OnBeforeInstall;
  std::function<void(TInstaller&)> OnAfterInstall;
  std::function<void(TInstaller&, std::string& path, bool& skip)> OnFileExists;
  std::function<void(TInstaller&, std::string& path, bool& skip)> OnBeforeCopyFile;
  std::function<void(TInstaller&, const std::string& path)> OnAfterCopyFile;
  // Shows an error that does not stop the installation (a program copy
  // that failed); null: it is dropped.
  std::function<void(const std::string& message)> OnErrorMessage;

  const std::string& OwnerClass() const { return owner_class_; }
  const std::string& Name() const { return name_; }

  // Writes every file into the target folder (TargetDir for dirUser, else
  // the standard folder, then CompanyName and AppName as sub-folders).
  // Throws EInstallerError ("Error creating directory ...; Install
  // terminated." / "Error copying file ...; Install terminated.") when a
  // folder or file cannot be made, and for a file whose bytes are missing
  // or whose name leaves the target folder.
  void Install();

 private:
  std::string owner_class_;
  std::string name_;
};

// The carried resource of a class (its name in upper case): every
// installer's "Data" stream with the bytes, one after the other; empty when
// the program carries none for it.
std::string_view CarriedResource(const std::string& ownerClass);
// The "Data" stream of one installer of the main window by its name
// ("standardSearchesInstaller", "tansyStandardSearchesInstaller",
// "sampleSearchesInstaller"); empty when there is none.
std::string_view CarriedInstallerStream(const std::string& installerName);
// An installer of the main window with its files read from its stream.
std::unique_ptr<TInstaller> MakeCarriedInstaller(const std::string& installerName);

}  // namespace j8
