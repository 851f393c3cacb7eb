/*
 * Reads, checks and writes a chain of named records at the end of a file. The TAppendedFiles
 * constructor finds the chain's end and walks backwards: ReadRecordAt adds a record to files_ and
 * answers its start, which is where the record before it must end. Lookups and extraction then use
 * that list and the open handle without parsing again. CheckRecords compares the list with a
 * manifest, hashing each record's data through a second handle, and AppendRecord writes the layout
 * that the walk expects.
 */
#include "install/appended_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/sys/ascii.h"

namespace j8 {

namespace {

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters: E8
// 03 00 00 gives 1000.
uint32_t U32At(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Hex(const unsigned char* bytes, size_t n) {
  // The digits are lower case because CheckRecords compares digests as exact strings.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

TRecordManifest& Manifest() {
  // A function-local static is built on first use, so the manifest can be set or read at any point
  // of start-up.
  static TRecordManifest m;
  return m;
}

}  // namespace

TAppendedFiles::TAppendedFiles(const std::string& file_name, bool writable)
    : file_name_(file_name), writable_(writable) {
  file_ = std::fopen(file_name.c_str(), writable ? "r+b" : "rb");
  // Each early return leaves files_ empty, so the object then behaves like one for a file without
  // records.
  if (file_ == nullptr) return;
  if (std::fseek(file_, 0, SEEK_END) != 0) return;
  const long size = std::ftell(file_);
  // The format's offsets are 32-bit: a larger file carries no records.
  if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) return;
  file_size_ = static_cast<uint32_t>(size);
  // ChainEnd answers 0 when it has already walked the chain itself. Otherwise the loop ends
  // because each accepted record starts at least 28 bytes before its end.
  uint32_t end = ChainEnd();
  while (end != 0) end = ReadRecordAt(end);
}

TAppendedFiles::~TAppendedFiles() {
  if (file_ != nullptr) std::fclose(file_);
}

bool TAppendedFiles::ReadAt(uint64_t offset, void* buffer, size_t size) const {
  // All or nothing: a range past the size taken at opening is refused before the seek. The sum is
  // 64-bit, so offsets near 4 GiB do not wrap.
  if (file_ == nullptr || offset + size > file_size_) return false;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(buffer, 1, size, file_) == size;
}

// Answers where the walk should start, or 0 when nothing is left to walk: either the records
// before a certificate table were read here, or there were none.
uint32_t TAppendedFiles::ChainEnd() {
  uint8_t head[64];
  if (ReadAt(0, head, sizeof head) && head[0] == 'M' && head[1] == 'Z') {
    const uint64_t pe = U32At(head + 60);
    uint8_t headers[248];
    if (pe + 248 < file_size_ && ReadAt(pe, headers, sizeof headers)) {
      // In the 32-bit PE layout the certificate table's directory entry lies at 24 + 96 + 4 * 8 =
      // 152 from the PE signature: its file offset, then its size.
      const uint32_t offset = U32At(headers + 152), size = U32At(headers + 156);
      // The table counts only if it ends exactly at the end of the file, such as offset 474 and
      // size 512 in a file of 986 bytes.
      if (offset < file_size_ && size != 0 && static_cast<uint64_t>(offset) + size == file_size_) {
        for (uint32_t pad = 0; pad <= 7 && pad <= offset; ++pad) {
          // A grown list is the sign of success, since an answer of 0 from ReadRecordAt can mean a
          // refusal or a record starting at offset 0.
          const size_t before = files_.size();
          const uint32_t prev = ReadRecordAt(offset - pad);
          if (files_.size() > before) {
            // The walk goes on from the record before it.
            uint32_t end = prev;
            while (end != 0) end = ReadRecordAt(end);
            return 0;
          }
        }
        // With a table present there is no second try from the end of the file, so 8 bytes of
        // padding mean no records.
        return 0;
      }
    }
  }
  return file_size_;
}

// Reads the record whose last byte is just before `end`, adds it to files_ and answers its start;
// on any mismatch answers 0 and adds nothing. The 28 bytes are the header's 24 and the 4 of the
// back offset.
uint32_t TAppendedFiles::ReadRecordAt(uint32_t end) {
  if (end <= 28) return 0;
  uint8_t back[4];
  if (!ReadAt(end - 4, back, 4)) return 0;
  const uint32_t start = U32At(back);
  // The test for 24 comes first because the unsigned subtraction would wrap in a smaller file.
  if (file_size_ < 24 || start >= file_size_ - 24) return 0;
  uint8_t head[24];
  if (!ReadAt(start, head, sizeof head)) return 0;
  if (!std::equal(kAppendedRecordMagic.begin(), kAppendedRecordMagic.end(), head)) return 0;
  const uint64_t name_length = U32At(head + 16), data_size = U32At(head + 20);
  // The lengths must fill the record exactly: start 1000, a 5-byte name and 3 data bytes need end
  // 1036. This also bounds name_length before the string is allocated and keeps start below end,
  // so the walk moves backwards.
  if (static_cast<uint64_t>(start) + 24 + name_length + data_size + 4 != end) return 0;
  std::string name(name_length, '\0');
  if (name_length > 0 && !ReadAt(static_cast<uint64_t>(start) + 24, name.data(), name_length)) return 0;
  files_.push_back({std::move(name), static_cast<uint32_t>(data_size), start,
                    static_cast<uint32_t>(start + 24 + name_length)});
  return start;
}

bool TAppendedFiles::GetFile(int index, std::string& name, uint32_t& size) const {
  if (index < 0 || index >= Count()) return false;
  name = files_[static_cast<size_t>(index)].Name;
  size = files_[static_cast<size_t>(index)].Size;
  return true;
}

const TAppendedFile* TAppendedFiles::FindFile(const std::string& name) const {
  // Of several matching names the one nearest the end of the file wins. The pointer stays valid as
  // long as this object, as files_ changes only during construction.
  for (const TAppendedFile& f : files_)
    if (plat::SameTextAscii(f.Name, name)) return &f;
  return nullptr;
}

bool TAppendedFiles::ExtractFile(const std::string& name, const std::string& dest) const {
  const TAppendedFile* f = FindFile(name);
  // Both checks come before the destination is opened, so a refused request neither creates nor
  // empties it. Data is followed by its 4-byte back offset, so it cannot reach the file's end.
  if (f == nullptr || static_cast<uint64_t>(f->DataOffset) + f->Size >= file_size_) return false;
  std::FILE* out = std::fopen(dest.c_str(), "wb");
  if (out == nullptr) return false;
  std::vector<char> buffer(65536);
  uint64_t offset = f->DataOffset, left = f->Size;
  bool ok = true;
  while (ok && left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    ok = ReadAt(offset, buffer.data(), n) && std::fwrite(buffer.data(), 1, n, out) == n;
    offset += n;
    left -= n;
  }
  // fclose stands before `ok` so that it runs after a failed copy too; its result counts because
  // it writes out buffered bytes.
  ok = std::fclose(out) == 0 && ok;
  return ok;
}

uint32_t TAppendedFiles::ChainStart() const {
  uint32_t start = file_size_;
  for (const TAppendedFile& f : files_) start = std::min(start, f.RecordStart);
  return start;
}

std::string TAppendedFiles::DataDigest(const TAppendedFile& file) const {
  return Sha256OfFileRange(file_name_, file.DataOffset, file.Size);
}

const TRecordManifest& CompiledRecordManifest() { return Manifest(); }
void SetCompiledRecordManifest(TRecordManifest manifest) { Manifest() = std::move(manifest); }

bool IsPlainRecordName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // The length 3 is given because the zero byte would otherwise end the literal and drop out of
  // the set.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The cheap tests of name and size come before the hashing. Names are compared exactly here,
// unlike in FindFile, and data that cannot be read gives an empty digest, which is reported as
// wrong contents.
std::string CheckRecords(const TAppendedFiles& files, const TRecordManifest& manifest) {
  if (manifest.empty()) return "the program carries no list of its records";
  std::set<std::string> seen;
  for (const TAppendedFile& f : files.Files()) {
    if (!IsPlainRecordName(f.Name)) return "a record's name is not a plain file name: \"" + f.Name + "\"";
    if (!seen.insert(f.Name).second) return "the record \"" + f.Name + "\" comes twice";
    auto it = std::find_if(manifest.begin(), manifest.end(),
                           [&](const TRecordManifestEntry& e) { return e.Name == f.Name; });
    if (it == manifest.end()) return "the record \"" + f.Name + "\" is not one of the program's";
    if (it->Size != f.Size) return "the record \"" + f.Name + "\" has the wrong size";
    if (files.DataDigest(f) != it->Sha256) return "the record \"" + f.Name + "\" has the wrong contents";
  }
  // Every record is now known to be listed and unique, so this last pass makes the two sets of
  // names equal.
  for (const TRecordManifestEntry& e : manifest)
    if (seen.count(e.Name) == 0) return "the record \"" + e.Name + "\" is missing";
  return {};
}

std::string Sha256OfFileRange(const std::string& path, uint64_t offset, uint64_t size) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return {};
  bool ok = std::fseek(in, static_cast<long>(offset), SEEK_SET) == 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(65536);
  uint64_t left = size;
  while (ok && left > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
    ok = std::fread(buffer.data(), 1, n, in) == n;
    if (ok) EVP_DigestUpdate(ctx, buffer.data(), n);
    left -= n;
  }
  unsigned char digest[32];
  unsigned int len = 0;
  // Finished even after a failed read, so that one path frees the context and closes the file; the
  // digest is then dropped.
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::fclose(in);
  return ok ? Hex(digest, len) : std::string();
}

bool AppendRecord(const std::string& target, const std::string& name, const std::string& data_file) {
  std::FILE* in = std::fopen(data_file.c_str(), "rb");
  if (in == nullptr) return false;
  std::string data;
  std::vector<char> buffer(65536);
  for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) data.append(buffer.data(), n);
  std::fclose(in);
  // Opened after the data has been read, so a data file that cannot be opened leaves the target
  // untouched.
  std::FILE* out = std::fopen(target.c_str(), "ab");
  if (out == nullptr) return false;
  // The position after opening for append is up to the library; the seek makes ftell give the
  // record's start, which becomes its back offset.
  std::fseek(out, 0, SEEK_END);
  const long start = std::ftell(out);
  // The whole record, 28 bytes plus name and data, must end within 32-bit offsets; otherwise
  // nothing is written.
  if (start < 0 || static_cast<uint64_t>(start) + 28 + name.size() + data.size() > 0xFFFFFFFFull) {
    std::fclose(out);
    return false;
  }
  std::string record(kAppendedRecordMagic.begin(), kAppendedRecordMagic.end());
  PutU32(record, static_cast<uint32_t>(name.size()));
  PutU32(record, static_cast<uint32_t>(data.size()));
  record += name;
  record += data;
  PutU32(record, static_cast<uint32_t>(start));
  const bool ok = std::fwrite(record.data(), 1, record.size(), out) == record.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace j8
