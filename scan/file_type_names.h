#pragma once
// The type names of files and folders, from the shared MIME database
// (freedesktop.org shared-mime-info: the "globs2" file and the type files of
// $XDG_DATA_HOME/mime and each $XDG_DATA_DIRS/mime): a file's type is the
// English comment of the MIME type its extension maps to, a comma, a blank
// and the extension ("plain text document, .txt"); just the extension when
// the database does not know it; "Unknown" for a name without extension that
// has no type. Answers are cached per lower-cased extension.
//
// Thread: any thread (the database and the caches are locked).
#include <string>

namespace j8 {

// The lower-cased extension of the last name with its dot; "" when none.
std::string FileExtension(const std::string& path);
// The type text of a file (IsFolder false) or a folder.
std::string GetFileTypeName(const std::string& path, bool is_folder);
// The database's comment for a lower-case extension with its dot (".txt");
// "" when unknown.
std::string MimeTypeComment(const std::string& ext);
// Frees the per-extension caches and the folder's name (end of a scan,
// program end). The MIME database itself stays loaded.
void FreeTypeNameCaches();
// Forgets the loaded database too, so that the next call reads it again
// from the current XDG folders (tests).
void ReloadMimeDatabaseForTesting();

}  // namespace j8
