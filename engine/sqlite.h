#pragma once
// A thin RAII layer over SQLite for the engine's store. Every value goes in
// through bound parameters; no text is ever spliced into SQL. Errors throw
// StoreError with SQLite's message. Not thread-safe: the owner serialises.
#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace j8::engine {

class StoreError : public std::runtime_error {
 public:
  StoreError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, const char* sql);
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, std::string_view text);
  Statement& BindBlob(int i, std::string_view bytes);
  // Steps once: true while a row is ready.
  bool Step();
  // Steps to the end and resets (for statements without rows).
  void Run();
  void Reset();
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string_view Text(int col) const;
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Open(const std::string& path);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  void Exec(const char* sql);
  Statement Prepare(const char* sql) { return Statement(db_, sql); }
  sqlite3* Handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

[[noreturn]] void ThrowStore(sqlite3* db, int code);

}  // namespace j8::engine
