#pragma once
// The engine's build, merge and flush steps of a database until none is
// left, as the scanner thread runs them between slices once a scan is done.
#include "index/database.h"

namespace j8::bench {

inline void SettleDatabase(TDatabase& db) {
  for (bool work = true; work;) {
    work = false;
    bool done = true;
    if (db.MaybeStartBuild()) {
      work = true;
      while (!db.BuildIdle(done)) {
      }
    }
    if (db.MaybeStartMerge()) {
      work = true;
      while (!db.MergeIdle(done)) {
      }
    }
    if (db.MaybeStartFlush()) {
      work = true;
      while (!db.FlushIdle(done)) {
      }
    }
  }
}

}  // namespace j8::bench
