#pragma once
// Replacing a whole file so that a crash, a power cut or a full disk never
// leaves it truncated: the new contents go to a temporary file in the same
// folder, which is flushed to disk and then renamed over the old one.
#include <functional>
#include <string>
#include <string_view>

namespace j8::plat {

// Writes `data` as the new contents of `path` (created with `mode` when it is
// new; an existing file keeps its mode). Returns 0 on success, otherwise the
// errno of the failing step; on failure the old file is untouched and the
// temporary file is removed. Thread-safe; concurrent writers of one path need
// a lock of their own (the last rename wins).
int WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode = 0644);

// Test seam: called before each step ("open", "write", "fsync", "rename");
// a non-zero answer makes that step fail with that errno. Empty = none.
using AtomicWriteFault = std::function<int(std::string_view step)>;
void SetAtomicWriteFaultForTesting(AtomicWriteFault fault);

}  // namespace j8::plat
