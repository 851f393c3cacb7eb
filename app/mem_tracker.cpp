/*
 * Replaces the program's global new and delete with versions over malloc and free that can note
 * which call path made a block. Each new form ends in Allocate, which hands the block to Record;
 * each delete form ends in Release, which calls Forget before freeing. The records live in one
 * Tracker under its lock, and a global flag with two per-thread flags decides whether a call
 * reaches it. WriteMemReport turns the global flag off, writes what is left and empties the
 * Tracker for another start.
 */
#include "app/mem_tracker.h"

#include <execinfo.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/crash/machine_facts.h"
#include "platform/sys/clock.h"
#include "services/identity.h"

namespace j8 {
namespace {

constexpr int kFrames = 12;
constexpr int kOwnFrames = 3;  // Record, Allocate and the new operator (kept apart)
constexpr int kMergeFrames = 6;

// One live allocation, or in the report's merged list one place, where size and count are sums.
struct TAllocRec {
  uintptr_t address = 0;  // 0 = free slot
  size_t size = 0;
  uint32_t count = 0;
  int frames = 0;
  uintptr_t stack[kFrames] = {};
};

// An address in slot_of leads to the record that holds it, and a slot whose address is 0 waits in
// free_slots; change the three together, under the lock.
struct Tracker {
  std::mutex lock;
  std::vector<TAllocRec> records;
  std::unordered_map<uintptr_t, size_t> slot_of;
  std::vector<size_t> free_slots;  // the slot freed last is used first
  uint64_t total = 0;
  uint64_t start_tick = 0;
};

std::atomic<bool> g_on{false};
Tracker* g_tracker = nullptr;
thread_local bool t_tracked = false;
// Set while this thread works inside the tracker, whose vectors and map allocate through the same
// operator new; without it Record would call itself and lock a mutex it already holds.
thread_local bool t_inside = false;

// Keeps the tracker's own work out of its records.
struct Inside {
  bool was;
  Inside() : was(t_inside) { t_inside = true; }
  ~Inside() { t_inside = was; }
};

[[gnu::noinline]] void Record(void* p, size_t size) {
  if (!p || !t_tracked || t_inside || !g_on.load(std::memory_order_relaxed)) return;
  Inside guard;
  TAllocRec rec;
  rec.address = reinterpret_cast<uintptr_t>(p);
  rec.size = size;
  rec.count = 1;
  void* frames[kFrames + kOwnFrames];
  int n = ::backtrace(frames, kFrames + kOwnFrames);
  // The tracker's own top frames are skipped: 15 fetched leave 12 for the caller, and 3 or fewer
  // leave an empty stack.
  for (int i = kOwnFrames; i < n; ++i) rec.stack[rec.frames++] = reinterpret_cast<uintptr_t>(frames[i]);
  std::lock_guard<std::mutex> lock(g_tracker->lock);
  Tracker& t = *g_tracker;
  ++t.total;
  size_t slot;
  if (!t.free_slots.empty()) {
    slot = t.free_slots.back();
    t.free_slots.pop_back();
  } else {
    slot = t.records.size();
    t.records.emplace_back();
  }
  t.records[slot] = rec;
  t.slot_of[rec.address] = slot;
}

// Unlike Record it does not ask for t_tracked, since a block recorded on the tracked thread may be
// released on another. A block with no record, such as one made before tracking began, is passed
// over.
void Forget(void* p) {
  if (!p || t_inside || !g_on.load(std::memory_order_relaxed)) return;
  Inside guard;
  std::lock_guard<std::mutex> lock(g_tracker->lock);
  Tracker& t = *g_tracker;
  auto it = t.slot_of.find(reinterpret_cast<uintptr_t>(p));
  if (it == t.slot_of.end()) return;
  t.records[it->second] = TAllocRec{};
  t.free_slots.push_back(it->second);
  t.slot_of.erase(it);
}

[[gnu::noinline]] void* Allocate(size_t size, size_t align, bool nothrow) {
  // malloc(0) may return null, which the loop below would take for a failure.
  if (size == 0) size = 1;
  for (;;) {
    void* p = nullptr;
    // The plain forms pass align 0 and take this branch; an alignment of 64 goes to
    // posix_memalign.
    if (align <= alignof(std::max_align_t)) {
      p = std::malloc(size);
    } else if (::posix_memalign(&p, align, size) != 0) {
      p = nullptr;
    }
    if (p) {
      Record(p, size);
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    // A handler is expected to free memory, throw or end the program; if it returns, the
    // allocation is tried again.
    handler();
  }
}

void Release(void* p) {
  if (!p) return;
  // Must come before free: once freed, the address could go to the tracked thread and be recorded
  // anew, and a late Forget would drop that new record.
  Forget(p);
  std::free(p);
}

std::string Hex8(uintptr_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%.8llX", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

void StartMemTracking() {
  if (!g_tracker) {
    Inside guard;
    g_tracker = new Tracker;
  }
  g_tracker->start_tick = plat::TickMillis();
  t_tracked = true;
  g_on.store(true);
}

bool IsMemTracking() { return g_on.load(); }

void WriteMemReport(const std::string& file) {
  if (!g_on.load()) return;
  g_on.store(false);  // from here the operators only pass through
  Inside guard;
  Tracker& t = *g_tracker;
  std::vector<TAllocRec> merged;
  {
    std::lock_guard<std::mutex> lock(t.lock);
    for (const TAllocRec& r : t.records) {
      if (!r.address) continue;
      // Same place: the first six frames (all, when there are fewer) agree.
      auto same = std::find_if(merged.begin(), merged.end(), [&](const TAllocRec& m) {
        // Stacks of 4 and 9 frames compare as 4 against 6, so they count as different places even
        // when the first four frames agree.
        const int n = std::min(kMergeFrames, r.frames);
        return std::min(kMergeFrames, m.frames) == n && std::equal(m.stack, m.stack + n, r.stack);
      });
      if (same != merged.end()) {
        same->size += r.size;
        same->count += 1;
      } else {
        merged.push_back(r);
      }
    }
  }
  std::stable_sort(merged.begin(), merged.end(), [](const TAllocRec& a, const TAllocRec& b) { return a.size > b.size; });
  std::ofstream out(file.empty() ? DataPath + "/j8memory.log" : file, std::ios::trunc);
  out << "********** Unresolved allocations **********\n";
  uint64_t leaked = 0;
  for (const TAllocRec& r : merged) {
    leaked += r.size;
    out << "\n" << r.size << " bytes in " << r.count << " allocation(s)\n" << "Stack:";
    for (int i = 0; i < r.frames; ++i) out << " " << Hex8(r.stack[i]);
    out << "\n";
  }
  // The total counts every block recorded, released or not; Outstanding counts merged places, so
  // three blocks left at two places give 2.
  out << "\nTotal allocations: " << t.total << " Outstanding: " << merged.size() << "\n";
  out << "Total leaked bytes: " << leaked << "\n";
  out << "Total time: " << (plat::TickMillis() - t.start_tick) / 1000 << " seconds\n";
  out << "\n********** Heap status **********\n";
  plat::HeapFacts heap = plat::ReadHeapFacts();
  out << "Total Address Space: " << heap.address_space << "\n";
  out << "Total Committed: " << heap.committed << "\n";
  out << "Total Allocated: " << heap.allocated << "\n";
  // A release on another thread may have passed the flag test before it went off, so the clearing
  // needs the lock too.
  std::lock_guard<std::mutex> lock(t.lock);
  t.records.clear();
  t.slot_of.clear();
  t.free_slots.clear();
  t.total = 0;
  t_tracked = false;
}

}  // namespace j8

// The program's global new and delete.
void* operator new(size_t size) { return j8::Allocate(size, 0, false); }
void* operator new[](size_t size) { return j8::Allocate(size, 0, false); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return j8::Allocate(size, 0, true); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return j8::Allocate(size, 0, true); }
void* operator new(size_t size, std::align_val_t a) { return j8::Allocate(size, static_cast<size_t>(a), false); }
void* operator new[](size_t size, std::align_val_t a) { return j8::Allocate(size, static_cast<size_t>(a), false); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return j8::Allocate(size, static_cast<size_t>(a), true);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return j8::Allocate(size, static_cast<size_t>(a), true);
}
// Size and alignment are dropped in all delete forms, since free takes blocks from malloc and
// posix_memalign alike.
void operator delete(void* p) noexcept { j8::Release(p); }
void operator delete[](void* p) noexcept { j8::Release(p); }
void operator delete(void* p, size_t) noexcept { j8::Release(p); }
void operator delete[](void* p, size_t) noexcept { j8::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { j8::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { j8::Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { j8::Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { j8::Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { j8::Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { j8::Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { j8::Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { j8::Release(p); }
