#pragma once
// The records appended to the program file behind its executable image.
//
// Record layout (integers unsigned 32-bit little-endian, offsets from the
// record's first byte): 16 magic bytes, NameLength, DataSize, the name's
// bytes, the data, and the absolute file offset of the record's magic. The
// chain is read from its end backwards (the last record first); its end is
// the end of the file, or, for a file with a certificate table at its end
// (an "MZ" image), the start of that table less up to 7 padding bytes.
//
// Nothing here trusts a record: TRecordManifest says which records the build
// put there (name, size, SHA-256), and the installation uses a record only
// after CheckRecords has accepted the whole chain.
//
// Thread: an object belongs to the thread that made it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace j8 {

inline constexpr std::array<uint8_t, 16> kAppendedRecordMagic = {0x47, 0xD2, 0x60, 0x2D, 0xFF, 0xAA, 0x7A, 0x4D,
                                                                0x94, 0x9F, 0xB3, 0x56, 0x6D, 0x1D, 0xAF, 0x7D};

struct TAppendedFile {
  std::string Name;
  uint32_t Size = 0;
  uint32_t RecordStart = 0;
  uint32_t DataOffset = 0;
};

class TAppendedFiles {
 public:
  // Opens the file (for reading and writing when `writable`) and reads the
  // chain. A file that cannot be opened has no records.
  TAppendedFiles(const std::string& file_name, bool writable = false);
  ~TAppendedFiles();
  TAppendedFiles(const TAppendedFiles&) = delete;
  TAppendedFiles& operator=(const TAppendedFiles&) = delete;

  const std::string& FileName() const { return file_name_; }
  bool Writable() const { return writable_; }
  uint32_t FileSize() const { return file_size_; }
  int Count() const { return static_cast<int>(files_.size()); }
  // The records in reading order (the last one of the file first).
  const std::vector<TAppendedFile>& Files() const { return files_; }
  bool GetFile(int index, std::string& name, uint32_t& size) const;
  // The first record whose name equals `name` without regard to ASCII case.
  const TAppendedFile* FindFile(const std::string& name) const;
  // Copies the record's data to `dest` (replaced, in pieces of 64 KiB).
  // False when no record has that name, the data would reach the end of the
  // file, or the destination cannot be written.
  bool ExtractFile(const std::string& name, const std::string& dest) const;
  // The first byte of the chain (the image's size); the file size without
  // records.
  uint32_t ChainStart() const;
  // SHA-256 of the record's data, as 64 lower-case hexadecimal digits; empty
  // when it cannot be read.
  std::string DataDigest(const TAppendedFile& file) const;

 private:
  uint32_t ReadRecordAt(uint32_t end);
  bool ReadAt(uint64_t offset, void* buffer, size_t size) const;
  uint32_t ChainEnd();

  std::string file_name_;
  bool writable_ = false;
  std::FILE* file_ = nullptr;
  uint32_t file_size_ = 0;
  std::vector<TAppendedFile> files_;
};

// One record the build appended.
struct TRecordManifestEntry {
  std::string Name;
  uint32_t Size = 0;
  std::string Sha256;  // 64 lower-case hexadecimal digits
};
using TRecordManifest = std::vector<TRecordManifestEntry>;

// The manifest compiled into this program (empty in a program built without
// a payload, as the one in the build folder is). Set once at start by the
// installer's entry, before RunProgram.
const TRecordManifest& CompiledRecordManifest();
void SetCompiledRecordManifest(TRecordManifest manifest);

// A record name that may become a file name in a folder: not empty, not "."
// or "..", no "/", "\" or zero byte, at most 255 bytes.
bool IsPlainRecordName(const std::string& name);

// Checks every record against the manifest: each record's name is plain and
// listed (exact spelling), its size and SHA-256 match, no name comes twice,
// and every listed record is there. Empty when all holds; otherwise the
// first fault, in words, for the log.
std::string CheckRecords(const TAppendedFiles& files, const TRecordManifest& manifest);

// SHA-256 of `size` bytes of `path` from `offset`, in hexadecimal; empty when
// they cannot be read.
std::string Sha256OfFileRange(const std::string& path, uint64_t offset, uint64_t size);

// The build's side: appends one record holding the bytes of `data_file` to
// `target` under `name`. False when a file cannot be read or written.
bool AppendRecord(const std::string& target, const std::string& name, const std::string& data_file);

}  // namespace j8
