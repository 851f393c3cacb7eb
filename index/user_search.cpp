/*
 * Runs user searches on one database and tells the caller whether the outcome may differ from last
 * time. TUserSearch owns a TSearchTerms, which wraps the engine's search: the database is set
 * first, then terms and any restriction are added, then Run compares everything with the caller's
 * TSearchLastState and searches only when something changed or it is forced. A restriction is a
 * second engine search whose cached result is intersected with the main one. Failed engine calls
 * come back as null, empty or zero results, except for reading a highlight term, which returns the
 * error code.
 */
#include "index/user_search.h"

#include <mutex>

#include "base/str_utils.h"
#include "index/all_db.h"
#include "index/database.h"
#include "index/engine_binding.h"
#include "platform/com/wide_string.h"
#include "services/exit_codes.h"
#include "services/identity.h"
#include "services/message_wrappers.h"
#include "services/settings_admin_ini.h"

namespace j8 {

namespace {

// Guards the resolver below, both when it is replaced and while it is called.
std::mutex g_resolver_mu;
std::function<int32_t(int)> g_resolver;

int MaxWebResults() {
  return AppSettings ? AppSettings->ReadInteger("General", "MaxWebResults", 30) : 30;
}

}  // namespace

// --- TSearchTerms --------------------------------------------------------------

std::string SearchCreateFailureText() {
  return "An error occurred while trying to create the J8 search.\r\nPlease reinstall " + AppDisplayName +
         " and try again.";
}

TSearchTerms::TSearchTerms() : search_(CreateEngineSearch()) {
  // This constructor ends the program when the engine gives no search. The one taking a ready
  // search accepts null, which is why the other methods test search_.
  if (!search_) {
    MessageDlgOrLog(SearchCreateFailureText(), TMsgDlgType::mtError, mbOK, 0, mrOk, true, 2);
    ExitWithCode(11);
  }
}

TSearchTerms::TSearchTerms(plat::ComPtr<IJ8Search> search) : search_(std::move(search)) {}

TSearchTerms::~TSearchTerms() = default;

void TSearchTerms::Reset(TDatabase* database) {
  if (search_) search_->Reset(database ? database->EngineDatabase() : nullptr);
  if (database != database_) restriction_results_.reset();
  database_ = database;
  // A reset also drops the restriction, so Restrict has to be called after it.
  Restrict({});
}

void TSearchTerms::Restrict(std::vector<TFieldTerm> terms) {
  // Setting equal terms again keeps the cached result.
  if (terms == restriction_) return;
  restriction_ = std::move(terms);
  restriction_results_.reset();
}

// The restriction is part of the key because the search string does not show it. A restriction of
// field 2 to "tea" appends a line break and "#2:tea", so Run notices when only the restriction
// changes.
std::string TSearchTerms::GetStateKey() {
  std::string key = GetSearchString();
  for (const TFieldTerm& t : restriction_) key += "\n#" + std::to_string(t.Field) + ":" + t.Text;
  return key;
}

std::shared_ptr<IItemResults> TSearchTerms::RestrictionResults() {
  // The version is read before the search, so a change made while it runs leaves an older number
  // stored and the next call searches again.
  const uint32_t version = database_ ? database_->GetModifyVersion() : 0;
  if (restriction_results_ && version == restriction_version_) return restriction_results_;
  restriction_results_.reset();
  // A separate engine search is kept for the restriction, so the terms of the main one stay
  // untouched.
  if (!restriction_search_) restriction_search_ = CreateEngineSearch();
  if (!restriction_search_) return nullptr;
  restriction_search_->Reset(database_ ? database_->EngineDatabase() : nullptr);
  for (const TFieldTerm& t : restriction_) restriction_search_->AddTerms(plat::Utf8ToWide(t.Text), t.Field);
  plat::ComPtr<IJ8ItemResult> result;
  if (plat::Failed(restriction_search_->Perform(result.Put()))) return nullptr;
  restriction_results_ = MakeItemResults(result.Get());
  restriction_version_ = version;
  return restriction_results_;
}

void TSearchTerms::AddTerms(const std::string& terms, int column) {
  if (search_) search_->AddTerms(plat::Utf8ToWide(terms), column);
}

std::string TSearchTerms::GetSearchString() {
  std::u16string out;
  if (!search_ || plat::Failed(search_->SearchString(&out))) return {};
  return plat::WideToUtf8(out);
}

std::shared_ptr<IItemResults> TSearchTerms::Perform() {
  plat::ComPtr<IJ8ItemResult> result;
  if (!search_ || plat::Failed(search_->Perform(result.Put()))) return nullptr;
  std::shared_ptr<IItemResults> results = MakeItemResults(result.Get());
  if (!results || restriction_.empty()) return results;
  std::shared_ptr<IItemResults> allowed = RestrictionResults();
  // A restriction that cannot be evaluated gives null, never the unrestricted result.
  return allowed ? results->OpAnd(*allowed) : nullptr;
}

std::string TSearchTerms::TranslateTerms(const std::string& method) {
  std::u16string out;
  if (!search_ || plat::Failed(search_->TranslateTerms(plat::Utf8ToWide(method), &out))) return {};
  return plat::WideToUtf8(out);
}

int TSearchTerms::GetHighlightTermCount() {
  int32_t n = 0;
  if (!search_ || plat::Failed(search_->GetHighlightTermCount(&n))) return 0;
  return n;
}

HRESULT TSearchTerms::GetHighlightTerm(int index, J8FindItemsParams& term) {
  // Cleared first, so a failed call does not leave the previous term in place.
  term = J8FindItemsParams{};
  return search_ ? search_->GetHighlightTerm(index, &term) : plat::E_FAIL;
}

// --- TSearchLastState ----------------------------------------------------------

void TSearchLastState::Assign(const TSearchLastState& source) {
  DbId = source.DbId;
  UID = source.UID;
  SetSortSpec(source.SortSpec.get());
  ModifyVersion = source.ModifyVersion;
  SearchString = source.SearchString;
}

void TSearchLastState::SetSortSpec(const TSortSpec* spec) {
  // The copy is complete before the old specification is freed, so passing this object's own one
  // works too.
  SortSpec = spec ? std::make_unique<TSortSpec>(TSortSpec::CreateCopy(*spec)) : nullptr;
}

TSearchLastState& OnDemandLastState() {
  // One state shared by all callers, with no lock of its own.
  static TSearchLastState state;
  return state;
}

// --- TUserSearch -----------------------------------------------------------------

TUserSearch::TUserSearch() {
  EnsureRowCapacity(MaxWebResults());
  terms_ = std::make_unique<TSearchTerms>();
}

TUserSearch::TUserSearch(std::unique_ptr<TSearchTerms> terms) : terms_(std::move(terms)) {
  EnsureRowCapacity(MaxWebResults());
}

TUserSearch::~TUserSearch() = default;

// Rows are only ever added. The answer is the count asked for, not the size: with 30 rows, asking
// for 10 answers 10 and keeps 30.
int TUserSearch::EnsureRowCapacity(int count) {
  if (count > static_cast<int>(rows_.size())) rows_.resize(static_cast<size_t>(count));
  return count;
}

TSearchTerms& TUserSearch::SetDatabase(int32_t db_id) {
  terms_->Reset(DatabaseFromId(db_id));
  return *terms_;
}

void TUserSearch::CopyTabQuery(TUserSearch& source) {
  const std::string s = source.terms_->GetSearchString();
  // Only the first colon separates: "1000:tea:x" means database 1000 and the terms "tea:x".
  // Without a colon or a readable number this search stays as it was.
  const size_t colon = s.find(':');
  if (colon == std::string::npos) return;
  uint32_t id = 0;
  try {
    id = StrToCard(s.substr(0, colon));
  } catch (const EConvertError&) {
    return;  // not a request of ours
  }
  // This comes before the terms and the restriction because it clears the restriction.
  SetDatabase(static_cast<int32_t>(id));
  terms_->AddTerms(s.substr(colon + 1), -1);
  terms_->Restrict(source.terms_->Restriction());
}

std::shared_ptr<IItemList> TUserSearch::Run(int32_t db_id, const TSortSpec* sort_spec, TSearchLastState& last,
                                            bool force, bool& changed) {
  TDatabase* db = DatabaseFromId(db_id);
  // Here null comes with `changed` set and `last` untouched; null with `changed` false means that
  // nothing is new.
  if (!db || !db->IsLoadState(lsLoaded)) {
    changed = true;
    return nullptr;
  }
  changed = last.DbId != db_id;
  last.DbId = db_id;

  if (sort_spec) {
    if (!last.SortSpec || !last.SortSpec->SameAs(*sort_spec)) changed = true;
  } else if (last.SortSpec && last.SortSpec->GetCount() > 0) {
    // No sorting counts as equal to a previous sort whose first entry is field -1, forward; any
    // other first entry is a change.
    const TFieldSortInfo* first = last.SortSpec->GetItem(0);
    if (!first || first->Field != -1 || first->Backward) changed = true;
  }
  last.SetSortSpec(sort_spec);

  const std::string search_string = terms_->GetStateKey();
  if (search_string != last.SearchString) changed = true;
  last.SearchString = search_string;

  // Taken before the search, so a change during it shows up in the next Run.
  const uint32_t version = db->GetModifyVersion();
  if (version != last.ModifyVersion) changed = true;
  last.ModifyVersion = version;

  // A forced run on unchanged input still searches, and `changed` then depends only on the
  // result's UID.
  if (!changed && !force) return nullptr;

  std::shared_ptr<IItemResults> results = terms_->Perform();
  if (!results) return nullptr;  // no result set: nothing to compare or show
  const uint32_t uid = results->UID();
  if (uid != last.UID) changed = true;
  last.UID = uid;
  return results->GetItemList(sort_spec);
}

void SetCurrentTabDatabaseResolver(std::function<int32_t(int window)> resolver) {
  std::lock_guard lock(g_resolver_mu);
  g_resolver = std::move(resolver);
}

std::string TUserSearch::TranslateTabTerms(int window, const std::string& terms) {
  int32_t id = ALL_DB;
  {
    std::lock_guard lock(g_resolver_mu);
    // The resolver runs with the mutex held, so it must not call SetCurrentTabDatabaseResolver,
    // which would lock it again.
    if (g_resolver) id = g_resolver(window);
  }
  // A temporary search leaves this object's own terms alone. If the engine gives none, the
  // translation is empty and the program goes on.
  TSearchTerms temp(CreateEngineSearch());
  temp.Reset(DatabaseFromId(id));
  temp.AddTerms(terms, -1);
  return temp.TranslateTerms("tansy");
}

}  // namespace j8
