#pragma once
// A disk that fills up on demand, for SQLite stores: while installed it is
// the default file system of every connection opened, passing everything to
// the system's own, except that while SetFull(true) holds each write is
// refused as a full disk refuses it (SQLITE_FULL). Tests of what a full disk
// does to the index need no small file system of their own this way.
//
// One at a time; install it before the stores are opened and keep it until
// they are closed. The code under test must use the process's shared SQLite
// (it does: the system library).
#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace j8::testing {

class FullDiskVfs {
 public:
  FullDiskVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "j8-full-disk-test";
    vfs_.pAppData = this;
    vfs_.xOpen = &Open;
    Instance() = this;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FullDiskVfs() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
    Instance() = nullptr;
  }
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  void SetFull(bool full) { full_ = full; }
  // Writes refused since the disk filled.
  int Refused() const { return refused_; }

 private:
  // Our file, the system's file right behind it.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };

  static FullDiskVfs*& Instance() {
    static FullDiskVfs* vfs = nullptr;
    return vfs;
  }
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* self = static_cast<FullDiskVfs*>(vfs->pAppData);
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(File));
    f->base.pMethods = nullptr;
    const int rc = self->real_->xOpen(self->real_, name, f->real, flags, outFlags);
    if (f->real->pMethods) f->base.pMethods = &Methods();
    return rc;
  }

  static int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    FullDiskVfs* self = Instance();
    if (self && self->full_) {
      ++self->refused_;
      return SQLITE_FULL;
    }
    return Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
  }

  static const sqlite3_io_methods& Methods() {
    static const sqlite3_io_methods m = {
        3,
        [](sqlite3_file* f) {
          sqlite3_file* r = Real(f);
          const int rc = r->pMethods->xClose(r);
          f->pMethods = nullptr;
          return rc;
        },
        [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
          return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
        },
        &Write,
        [](sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); },
        [](sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); },
        [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xLock(Real(f), lock); },
        [](sqlite3_file* f, int lock) { return Real(f)->pMethods->xUnlock(Real(f), lock); },
        [](sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); },
        [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); },
        [](sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); },
        [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
          sqlite3_file* r = Real(f);
          return r->pMethods->iVersion >= 2 ? r->pMethods->xShmMap(r, page, size, extend, out) : SQLITE_IOERR;
        },
        [](sqlite3_file* f, int offset, int n, int flags) {
          sqlite3_file* r = Real(f);
          return r->pMethods->iVersion >= 2 ? r->pMethods->xShmLock(r, offset, n, flags) : SQLITE_IOERR;
        },
        [](sqlite3_file* f) {
          sqlite3_file* r = Real(f);
          if (r->pMethods->iVersion >= 2) r->pMethods->xShmBarrier(r);
        },
        [](sqlite3_file* f, int deleteFlag) {
          sqlite3_file* r = Real(f);
          return r->pMethods->iVersion >= 2 ? r->pMethods->xShmUnmap(r, deleteFlag) : SQLITE_OK;
        },
        [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
          sqlite3_file* r = Real(f);
          if (r->pMethods->iVersion >= 3) return r->pMethods->xFetch(r, offset, amount, out);
          *out = nullptr;
          return SQLITE_OK;
        },
        [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
          sqlite3_file* r = Real(f);
          return r->pMethods->iVersion >= 3 ? r->pMethods->xUnfetch(r, offset, page) : SQLITE_OK;
        },
    };
    return m;
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::atomic<bool> full_{false};
  std::atomic<int> refused_{0};
};

}  // namespace j8::testing
