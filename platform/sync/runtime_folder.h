#pragma once
// The user's private runtime folder of the product: lock files, the message
// sockets and the window directory live here.
#include <filesystem>

namespace j8::plat {

// $XDG_RUNTIME_DIR/j8 when XDG_RUNTIME_DIR is set, else
// ${XDG_CACHE_HOME:-$HOME/.cache}/j8-runtime-<host> (never a fixed name in a
// folder other users can write, which they could create first). The
// folder is created with mode 0700 on first use and must be a real folder (not
// a symbolic link) owned by this user with no access for others; anything
// else throws j8::Exception. Read again on every call, so tests that move
// XDG_RUNTIME_DIR get a new folder. Thread-safe.
std::filesystem::path RuntimeFolder();

// RuntimeFolder()/sub, created (mode 0700) when missing.
std::filesystem::path RuntimeSubfolder(const char* sub);

}  // namespace j8::plat
