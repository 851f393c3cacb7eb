#pragma once
// Temporary files: one private folder of the program inside the user's
// private runtime folder (mode 0700, owned by the user; $XDG_RUNTIME_DIR/j8
// or /tmp/j8-<uid>), safe and unique names in it, and the deletion at
// shutdown of whatever is left. Nothing here raises: a folder that cannot be
// made leaves the later file creation to fail in the caller.
#include <string>
#include <string_view>

namespace j8 {

// The name of the program's folder in the temp folder: "J8" unless start-up
// sets the edition's own name (before any temp file is made).
void SetTempFolderName(const std::string& name);

// The user's private temporary folder, ending in "/". When the runtime folder
// is not private (another owner, open to others, a link), a fresh private
// folder made under $TMPDIR (or /tmp) stands in for the rest of the run.
std::string GetSystemTempFolder();

// GetSystemTempFolder() + the program's folder + "/", created (mode 0700)
// when missing.
std::string GetTempFolder();

// `name` with each of \ / ? * : " < > | turned into "-", and "~" in front of
// a name that begins (in any case) with "con.", "aux.", "prn.", "nul.",
// "com1." to "com4." or "lpt1." to "lpt3.".
std::string SanitizeTempName(std::string_view name);

// A path in the temp folder for the file-name part of `file_name` (after the
// last "/" or "\"), made safe, cut at the end of its base name (extension
// kept, never inside a UTF-8 character) so that the path has at most 250
// bytes. Unless `allow_existing`, a taken name moves into the subfolder
// "c1/" ... "c999/" where it is free.
std::string MakeTempFileName(const std::string& file_name, bool allow_existing);

// A temporary file name, registered so that whatever is left is deleted at
// shutdown. The registry owns the objects. Thread-safe.
class TTempFile {
 public:
  // Names the file MakeTempFileName(file_name, false); the caller writes it.
  // `inverted` is carried for the users (the file's bytes are stored
  // complemented).
  static TTempFile* Create(const std::string& file_name, bool inverted = false);

  const std::string& FileName() const { return file_name_; }
  bool Inverted() const { return inverted_; }

  // Deletes the file. When it is gone afterwards (deleted now, or missing
  // before) the object is freed: do not use it after Delete. When the delete
  // fails the object stays registered and is tried again at shutdown.
  void Delete();
  // Frees the object, leaving the file as it is.
  void Destroy();

  // The number of registered objects.
  static size_t RegisteredCount();

  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

 private:
  TTempFile(std::string file_name, bool inverted) : file_name_(std::move(file_name)), inverted_(inverted) {}
  std::string file_name_;
  bool inverted_;
};

// Deletes every file in the temp folder, and for each subfolder every file in
// it and then the subfolder (one level deep). Links are removed, not followed.
void ClearTempFolder();

// Removes the empty folders directly in `folder` whose names begin with
// `prefix` (the working folders extraction processes leave when they end);
// folders with anything in them, and links, stay.
void RemoveEmptyFolders(const std::string& folder, std::string_view prefix);

// At shutdown: Delete for every registered TTempFile, frees the rest, then
// ClearTempFolder.
void DeleteAllTempFiles();

}  // namespace j8
