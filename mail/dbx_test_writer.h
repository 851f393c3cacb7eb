#pragma once
// Test-only: writes folder files and "folders.dbx" in the layout the reader
// reads (mail/dbx_file.h), so that tests and benchmarks make their own
// stores. The bytes stay open to the caller, who may patch them to make a
// file go bad.
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace j8::testing {

class TDbxTestWriter {
 public:
  // A property: an index and either a direct value (index 0x80 or above) or
  // the bytes placed in the data area; with `at` set, a data-area offset as
  // it stands (no bytes placed).
  struct Prop {
    uint8_t index;
    uint32_t value;
    std::string bytes;
    int64_t at = -1;
  };

  TDbxTestWriter() { data_.assign(0x200, '\0'); }

  std::string& Bytes() { return data_; }
  void Put32(uint32_t at, uint32_t v) {
    if (data_.size() < at + 4) data_.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<char>(v >> (8 * i));
  }
  uint32_t Get32(uint32_t at) const {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(data_[at + i])) << (8 * i);
    return v;
  }

  // A record with its properties; its offset.
  uint32_t AddRecord(const std::vector<Prop>& props) {
    std::string area;
    std::vector<uint32_t> table;
    for (const Prop& p : props) {
      if (p.index >= 0x80) {
        table.push_back(p.index | (p.value << 8));
      } else if (p.at >= 0) {
        table.push_back(p.index | (static_cast<uint32_t>(p.at) << 8));
      } else {
        table.push_back(p.index | (static_cast<uint32_t>(area.size()) << 8));
        area += p.bytes;
      }
    }
    const uint32_t at = Align();
    const uint32_t length = static_cast<uint32_t>(4 * table.size() + area.size());
    data_.resize(at + 12 + length, '\0');
    Put32(at, at);
    Put32(at + 4, length);
    data_[at + 0x0A] = static_cast<char>(table.size());
    for (size_t i = 0; i < table.size(); ++i) Put32(at + 12 + 4 * static_cast<uint32_t>(i), table[i]);
    data_.replace(at + 12 + 4 * table.size(), area.size(), area);
    return at;
  }

  // A body chain holding `raw`, `per_block` bytes (at most 512) per block;
  // the first block's offset, 0 for an empty body.
  uint32_t AddBody(const std::string& raw, uint32_t per_block = 512) {
    std::vector<uint32_t> blocks;
    for (size_t i = 0; i < raw.size(); i += per_block) {
      const uint32_t at = Align();
      data_.resize(at + 528, '\0');
      const size_t n = std::min<size_t>(per_block, raw.size() - i);
      Put32(at, at);
      Put32(at + 8, static_cast<uint32_t>(n));
      data_.replace(at + 0x10, n, raw.substr(i, n));
      if (!blocks.empty()) Put32(blocks.back() + 0x0C, at);
      blocks.push_back(at);
    }
    return blocks.empty() ? 0 : blocks.front();
  }

  // A node of (record, child) entries with its two links; its offset.
  uint32_t AddNode(const std::vector<std::pair<uint32_t, uint32_t>>& entries, uint32_t link8 = 0, uint32_t linkC = 0) {
    const uint32_t at = Align();
    data_.resize(at + 0x18 + 12 * entries.size(), '\0');
    Put32(at, at);
    Put32(at + 8, link8);
    Put32(at + 0x0C, linkC);
    data_[at + 0x11] = static_cast<char>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      Put32(at + 0x18 + 12 * static_cast<uint32_t>(i), entries[i].first);
      Put32(at + 0x1C + 12 * static_cast<uint32_t>(i), entries[i].second);
    }
    return at;
  }

  // The tree over `records`, `per_node` a node: the nodes hang from one
  // another by turns through the first entry's child and the 0x08 link, so
  // both ways are walked. Sets the root and the item count.
  void AddTree(const std::vector<uint32_t>& records, size_t per_node = 40) {
    uint32_t next = 0;
    size_t groups = (records.size() + per_node - 1) / per_node;
    for (size_t g = groups; g-- > 0;) {
      std::vector<std::pair<uint32_t, uint32_t>> entries;
      for (size_t i = g * per_node; i < std::min(records.size(), (g + 1) * per_node); ++i)
        entries.push_back({records[i], 0});
      uint32_t link8 = 0;
      if (g % 2 == 0)
        link8 = next;
      else
        entries[0].second = next;
      next = AddNode(entries, link8);
    }
    Put32(0x30, next);
    Put32(0xC4, static_cast<uint32_t>(records.size()));
  }

  static std::string Text(const std::string& s) { return s + std::string(1, '\0'); }
  static std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
  }
  static std::string Le64(uint64_t v) { return Le32(static_cast<uint32_t>(v)) + Le32(static_cast<uint32_t>(v >> 32)); }

  // A message record: the raw message's body chain and the header fields.
  struct Message {
    std::string raw, subject, sender_name, sender_address, message_id;
    uint32_t flags = 0;            // bit 7: read
    uint64_t received = 0;         // FILETIME
    uint32_t per_block = 512;
    bool deleted = false;          // written, but left out of the tree
  };
  uint32_t AddMessage(const Message& m, uint32_t number) {
    const uint32_t body = AddBody(m.raw, m.per_block);
    return AddRecord({{0x80, number, {}},
                      {0x01, 0, Le32(m.flags).substr(0, 3)},
                      {0x12, 0, Le64(m.received)},
                      {0x04, 0, Le32(body)},
                      {0x07, 0, Text(m.message_id)},
                      {0x08, 0, Text(m.subject)},
                      {0x0D, 0, Text(m.sender_name)},
                      {0x0E, 0, Text(m.sender_address)},
                      {0x91, static_cast<uint32_t>(m.raw.size()), {}}});
  }
  // A folder file of these messages (the deleted ones stay out of the tree).
  static std::string FolderFile(const std::vector<Message>& messages, size_t per_node = 40) {
    TDbxTestWriter w;
    std::vector<uint32_t> records;
    uint32_t number = 1;
    for (const Message& m : messages) {
      const uint32_t r = w.AddMessage(m, number++);
      if (!m.deleted) records.push_back(r);
    }
    w.AddTree(records, per_node);
    return w.data_;
  }

  struct Folder {
    uint32_t id, parent;
    std::string name, file_name;
  };
  static std::string FoldersFile(const std::vector<Folder>& folders) {
    TDbxTestWriter w;
    std::vector<uint32_t> records;
    for (const Folder& f : folders)
      records.push_back(w.AddRecord({{0x80, f.id, {}},
                                     {0x81, f.parent, {}},
                                     {0x02, 0, Text(f.name)},
                                     {0x03, 0, Text(f.file_name)}}));
    w.AddTree(records, 3);
    return w.data_;
  }

  static void Save(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  uint32_t Align() {
    data_.resize((data_.size() + 3) & ~size_t{3}, '\0');
    return static_cast<uint32_t>(data_.size());
  }
  std::string data_;
};

// A FILETIME of a Unix time.
inline uint64_t FileTimeOfUnix(int64_t seconds) { return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL; }

}  // namespace j8::testing
