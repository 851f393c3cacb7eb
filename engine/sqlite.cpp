/*
 * Wraps SQLite handles so that failures become exceptions and handles are freed by their owners. A
 * connection prepares statements; each is bound, stepped and then reset for its next use.
 * Statements borrow the connection's handle for error messages, so that handle must outlive their
 * use.
 */
#include "engine/sqlite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace j8::engine {

void ThrowStore(sqlite3* db, int code) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  throw StoreError("store: " + msg, code);
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  if (rc != SQLITE_OK) ThrowStore(db, rc);
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), stmt_(std::exchange(o.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(o.db_, nullptr);
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}

Statement& Statement::Bind(int i, int64_t v) {
  int rc = sqlite3_bind_int64(stmt_, i, v);
  if (rc != SQLITE_OK) ThrowStore(db_, rc);
  return *this;
}

Statement& Statement::Bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go before Step.
  int rc = sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) ThrowStore(db_, rc);
  return *this;
}

Statement& Statement::BindBlob(int i, std::string_view bytes) {
  int rc = sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) ThrowStore(db_, rc);
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed run but keeps its error on the connection, where ThrowStore reads the message.
  sqlite3_reset(stmt_);
  ThrowStore(db_, rc);
}

void Statement::Run() {
  while (Step()) {
  }
  Reset();
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps old bindings; cleared, a parameter left unbound next time is NULL.
  sqlite3_clear_bindings(stmt_);
}

std::string_view Statement::Text(int col) const {
  // Fetched before the length, since a conversion could change it. The view dies at the next Step
  // or Reset.
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

void Connection::Open(const std::string& path) {
  Close();
  // The store holds the text of the user's files: it is created for the user
  // alone, whatever the umask, and its journal and shared-memory files take
  // its rights.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL fails on an existing file, whose mode then stays as it is.
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // SQLite can return a handle even when opening fails, so the message is copied before it is
    // closed.
    Close();
    throw StoreError("store: " + msg, rc);
  }
  // Codes stay primary: a failed read gives 10 (SQLITE_IOERR), not 266.
  sqlite3_extended_result_codes(db_, 0);
}

void Connection::Close() {
  // With statements still unfinalized, close_v2 defers the real close until the last one goes.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Connection::Exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw StoreError("store: " + msg, rc);
  }
}

}  // namespace j8::engine
