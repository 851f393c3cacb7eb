/*
 * Builds a twelve-field database through the engine's COM interfaces and steps it along, so that a
 * test can add items and read search results back as plain vectors of item numbers. Opened ties
 * the parts together: it makes the engine, applies the schema, attaches the two recorders and
 * loads, and its Add hands texts to the database wrapped in a TestItem. Loading and flushing move
 * on by repeated idle calls made on the test's own thread. Both recorders guard their lists with a
 * mutex, so a test can read them while callbacks arrive on other threads.
 */
#pragma once
// Helpers for the engine's tests: a small schema, an index item with given
// texts, a recorder of load events, and a database opened on a folder.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/com/class_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/wide_string.h"

namespace j8::engine::test {

using plat::ComPtr;
using plat::Utf8ToWide;
using plat::WideToUtf8;

// Fields of the test schema.
enum F : int32_t {
  kName = 0,     // string, indexed
  kPath = 1,     // string, indexed
  kSize = 2,     // int64
  kDate = 3,     // date: stored as a day number, indexed formatted
  kUid = 4,      // string, exact look-ups only
  kContent = 5,  // big content
  kVersion = 6,  // version number
  kPrefix = 7,   // "RE: "
  kSubject = 8,  // "Budget"
  kTitle = 9,    // composite of 7 and 8, sorted by 8
  kRatio = 10,   // double
  kCols = 11,    // the engine's own
  // Not a field but one past the last number: it sizes the table in SetupSchema and is the count
  // given to SetupFieldCount.
  kFieldCount = 12,
};

// A failed ASSERT here returns from this function only; the caller goes on with a schema set up in
// part, and the test is marked failed.
inline void SetupSchema(IJ8Database* db) {
  struct Def {
    const char16_t* name;
    J8FieldDataType dt;
    J8FieldType ft;
    bool big;
  };
  // A row's position is its field number, so the rows must keep the order of the enum F: row 3 is
  // kDate, for example.
  const Def defs[kFieldCount] = {
      {u"Name", fdtString, ftIndexed, false},   {u"Path", fdtString, ftIndexed, false},
      {u"Size", fdtInt64, ftIndexed, false},    {u"Date", fdtDate, ftIndexed, false},
      {u"Uid", fdtString, ftExtra, false},      {u"Content", fdtString, ftIndexed, true},
      {u"Version", fdtVernum, ftIndexed, false}, {u"", fdtString, ftIndexed, false},
      {u"Subject", fdtString, ftIndexed, false}, {u"Title", fdtString, ftIndexed, false},
      {u"Ratio", fdtDouble, ftIndexed, false},  {u"cols", fdtOther, ftCols, true},
  };
  ASSERT_EQ(db->SetupFieldCount(kFieldCount), plat::S_OK);
  for (int i = 0; i < kFieldCount; ++i)
    ASSERT_EQ(db->SetupField(i, defs[i].name, defs[i].dt, defs[i].ft, defs[i].big, true, i == kContent, -1, -1),
              plat::S_OK);
  // The title is made of prefix then subject, while its sort field is the subject alone, so "RE:
  // Budget" sorts as "Budget".
  ASSERT_EQ(db->SetupFieldComponents(kTitle, kSubject, {kPrefix, kSubject}), plat::S_OK);
  db->SetupColumn(u"Name", kName);
  db->SetupColumn(u"Path", kPath);
  db->SetupColumn(u"Subject", kSubject);
}

// An item whose texts are given per field; `indexed` holds the fields whose
// indexing text differs from the stored one.
class TestItem : public plat::ComObject<IJ8IndexItem> {
 public:
  std::map<int32_t, std::u16string> stored, indexed;
  // Thread of the latest storage text request; the two indexing methods leave it alone.
  std::thread::id calledOn;
  // A field without a stored text answers an empty string and still succeeds.
  HRESULT GetFieldTextForStorage(int32_t f, std::u16string* t) override {
    calledOn = std::this_thread::get_id();
    auto it = stored.find(f);
    *t = it == stored.end() ? u"" : it->second;
    return plat::S_OK;
  }
  HRESULT IsDifferentFieldTextForIndexing(int32_t f, int32_t* d) override {
    *d = indexed.count(f) ? 1 : 0;
    return plat::S_OK;
  }
  // For a field with no indexing text, operator[] inserts an empty one, after which
  // IsDifferentFieldTextForIndexing answers 1 for that field.
  HRESULT GetFieldTextForIndexing(int32_t f, std::u16string* t) override {
    *t = indexed[f];
    return plat::S_OK;
  }
};

class EventLog : public plat::ComObject<IJ8LoadEvents> {
 public:
  struct Event {
    std::string what;
    int32_t db;
    int32_t arg;
    std::thread::id thread;
  };
  // Hands over the events and leaves the list empty under one lock, so each event is returned once
  // and none is lost between the copy and the clearing.
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(events_, {});
  }
  // Empties the log too, through Take. The argument is printed as a number and the database id is
  // left out: OnLoadStart(100, true) reads "start(1)".
  std::vector<std::string> Names() {
    std::vector<std::string> r;
    for (auto& e : Take()) r.push_back(e.what + "(" + std::to_string(e.arg) + ")");
    return r;
  }
  HRESULT OnLoadStart(int32_t id, bool initial) override { return Add("start", id, initial); }
  HRESULT OnLoadComplete(int32_t id, bool initial) override { return Add("complete", id, initial); }
  HRESULT OnUnload(int32_t id, J8UnloadReason r) override { return Add("unload", id, r); }
  HRESULT OnCrashCleanup(int32_t id) override { return Add("crash", id, 0); }

 private:
  HRESULT Add(const char* what, int32_t id, int32_t arg) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back({what, id, arg, std::this_thread::get_id()});
    return plat::S_OK;
  }
  std::mutex mu_;
  std::vector<Event> events_;
};

class LogListener : public plat::ComObject<IJ8EventListener> {
 public:
  // Answers a copy and keeps the lines, unlike EventLog::Take, so later calls see the earlier
  // lines again.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  HRESULT OnLog(const std::u16string& line) override {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(WideToUtf8(line));
    return plat::S_OK;
  }
  // Keeps the message alone. OnLog takes the mutex, which is not recursive, so it must not be held
  // here.
  HRESULT OnLogException(const std::u16string& m, const std::u16string&, bool, int32_t) override {
    return OnLog(m);
  }
  HRESULT OnScanYield() override { return plat::S_OK; }
  HRESULT OnScanResume() override { return plat::S_OK; }
  HRESULT UserIdleMillis(uint64_t* millis) override {
    *millis = idle_.load();
    return plat::S_OK;
  }
  // The person's idle time the engine is told; by default a day.
  void SetIdleMillis(uint64_t millis) { idle_ = millis; }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  // 86,400,000 milliseconds. Atomic, as a test may change it while another thread asks.
  std::atomic<uint64_t> idle_{uint64_t{24} * 3600 * 1000};
};

// Uses EXPECT because ASSERT needs a function that returns void.
inline ComPtr<IJ8> NewEngine() {
  ComPtr<plat::IClassFactory> f;
  EXPECT_EQ(GetClassObject(&CLSID_J8, &plat::IClassFactory::kIid, f.PutVoid()), plat::S_OK);
  ComPtr<IJ8> e;
  EXPECT_EQ(f->CreateInstance(nullptr, IJ8::kIid, e.PutVoid()), plat::S_OK);
  return e;
}

inline ComPtr<IJ8Search> NewSearch(IJ8Database* db) {
  ComPtr<plat::IClassFactory> f;
  EXPECT_EQ(GetClassObject(&CLSID_J8Search, &plat::IClassFactory::kIid, f.PutVoid()), plat::S_OK);
  ComPtr<IJ8Search> s;
  EXPECT_EQ(f->CreateInstance(nullptr, IJ8Search::kIid, s.PutVoid()), plat::S_OK);
  s->Reset(db);
  return s;
}

// An engine with database 100 ("all") on `folder`, loaded.
struct Opened {
  // Members are destroyed in reverse order, so this reference to the engine is released after the
  // one to the database.
  ComPtr<IJ8> engine;
  ComPtr<IJ8Database> db;
  ComPtr<EventLog> events = plat::MakeCom<EventLog>();
  ComPtr<LogListener> log = plat::MakeCom<LogListener>();

  explicit Opened(const std::string& folder, int32_t id = 100, const std::u16string& prefix = u"all") {
    engine = NewEngine();
    engine->SetupEvents(log.Get());
    EXPECT_EQ(engine->CreateDatabase(id, u"All", prefix, 4242, Utf8ToWide(folder), u"lookwise", db.Put()),
              plat::S_OK);
    SetupSchema(db.Get());
    // Attached before Load, so that the events of the first load are recorded as well.
    db->SetupLoadEvents(events.Get());
    Load();
  }
  // Ends when EnsureLoaded reports the database loaded; what LoadIdle says in `more` is not used.
  // The limit on steps turns a load that never ends into a failed expectation instead of a hang.
  void Load() {
    bool loaded = false;
    db->EnsureLoaded(&loaded);
    for (int i = 0; i < 100000 && !loaded; ++i) {
      bool more = false;
      engine->LoadIdle(&more);
      db->EnsureLoaded(&loaded);
    }
    EXPECT_TRUE(loaded);
  }
  ComPtr<IJ8OneUse> Token() {
    ComPtr<IJ8OneUse> t;
    EXPECT_EQ(db->CanModifyIndex(t.Put()), plat::S_OK);
    return t;
  }
  // Adds an item with the given texts; answers its number (-1 if refused).
  int32_t Add(IJ8OneUse* token, std::map<int32_t, std::u16string> texts,
              std::map<int32_t, std::u16string> indexed = {}, bool more = false) {
    auto item = plat::MakeCom<TestItem>();
    item->stored = std::move(texts);
    item->indexed = std::move(indexed);
    // The call's own result is not looked at: if it fails without setting r, this starting value
    // makes Add answer -1.
    J8IndexAddResult r = iarKeptNone;
    db->AddToIndex(token, item.Get(), more, &r);
    // Anything short of a fully kept item counts as refused.
    if (r != iarKeptAll) return -1;
    int32_t n = -1;
    // The number is that of the database's last item, so it is this item's only if nothing else
    // adds one in between.
    db->LastItemNum(&n);
    return n;
  }
  // Does nothing if no flush starts. Otherwise it steps until `finished`, for at most 1000 steps,
  // and does not report running out of them.
  void Flush() {
    bool started = false;
    db->MaybeStartFlush(&started);
    bool finished = false;
    for (int i = 0; i < 1000 && started && !finished; ++i) {
      bool done = true;
      db->FlushIdle(&done, &finished);
    }
  }
  std::u16string Field(int32_t f, int32_t n) {
    std::u16string s;
    db->GetFieldString(f, n, &s);
    return s;
  }
  // A null result or a failed GetItemList gives an empty list, the same as a search with no hits.
  std::vector<int32_t> List(IJ8ItemResult* r, std::vector<int32_t> fields = {-1}, std::vector<int32_t> back = {0}) {
    std::vector<int32_t> out;
    ComPtr<IJ8ItemList> l;
    if (!r || plat::Failed(r->GetItemList(fields, back, l.Put()))) return out;
    int32_t c = 0;
    l->Count(&c);
    for (int32_t i = 0; i < c; ++i) {
      int32_t n = -1;
      l->Item(i, &n);
      out.push_back(n);
    }
    return out;
  }
  // A failed search answers {-99}, which tells it apart from one that found nothing.
  std::vector<int32_t> Find(J8FindType t, const std::u16string& term, int32_t field) {
    ComPtr<IJ8ItemResult> r;
    if (plat::Failed(db->FindItems(t, term, field, r.Put()))) return {-99};
    return List(r.Get());
  }
  // Each query gets a fresh search object, so no terms carry over from an earlier one. Failure
  // answers {-99}, as in Find.
  std::vector<int32_t> Query(const std::u16string& q, int32_t column = -1) {
    auto s = NewSearch(db.Get());
    s->AddTerms(q, column);
    ComPtr<IJ8ItemResult> r;
    if (plat::Failed(s->Perform(r.Put()))) return {-99};
    return List(r.Get());
  }
};

}  // namespace j8::engine::test
