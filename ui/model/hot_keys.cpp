/*
 * Keeps two lists of hot keys, the active one that key presses are matched against and a pending
 * one that holds edits until they are applied. Changes to the active list go through Put, which
 * refuses a key held by the window menu or another entry; launch-key changes are also passed to
 * the host's store and grabbed again. Load fills the active list from the settings and the host,
 * and Save drops clashing or orphaned entries before writing the saved-search keys. An entry is
 * identified by kind and name without regard to ASCII case, the launch entry by kind alone.
 */
#include "ui/model/hot_keys.h"

#include <algorithm>

#include "base/bounded_count.h"
#include "base/str_utils.h"
#include "services/settings_safe_ini.h"

namespace j8 {

namespace {

constexpr uint8_t kCtrlShift = kHotKeyCtrl | kHotKeyShift;
constexpr uint16_t kVkSpace = 0x20, kVkF4 = 0x73;

bool SameName(const std::string& a, const std::string& b) { return LowerAscii(a) == LowerAscii(b); }

bool SameEntry(const TJ8HotKey& e, const std::string& name, uint8_t kind) {
  if (e.Kind != kind) return false;
  return kind == kHotKeyKindLaunch || SameName(e.Name, name);
}

// The window menu's own Alt keys.
bool IsMenuKey(uint8_t shift, uint16_t key) {
  // Only Alt by itself counts: Alt+F belongs to the menu, Alt+Shift+F does not.
  if (shift != kHotKeyAlt) return false;
  switch (key) {
    case kVkSpace:
    case 'A':
    case 'E':
    case 'F':
    case 'H':
    case 'T':
    case 'V':
    case kVkF4:
      return true;
    default:
      return false;
  }
}

uint32_t StoredModifiers(uint8_t shift) {
  return ((shift & kHotKeyShift) ? 0x10000u : 0u) | ((shift & kHotKeyAlt) ? 0x20000u : 0u) |
         ((shift & kHotKeyCtrl) ? 0x40000u : 0u);
}

}  // namespace

uint8_t ShiftStateToHotKeyFlags(uint8_t shift) {
  // Bit 1 stays and bits 2 and 4 change places: 5 (Shift+Ctrl) becomes 3, while 6 (Ctrl+Alt) stays
  // 6. Applying it twice gives the input back, so one function serves both directions.
  return static_cast<uint8_t>((shift & 1) | ((shift & 2) ? 4 : 0) | ((shift & 4) ? 2 : 0));
}
uint8_t HotKeyFlagsToShiftState(uint8_t flags) { return ShiftStateToHotKeyFlags(flags); }

// This grabs the key but adds no entry to the active list; Load, Put or RefreshLaunchEntry does
// that.
TJ8HotKeyList::TJ8HotKeyList(THotKeyHost host) : host_(std::move(host)) { ApplyLaunchHotKey(); }

const TJ8HotKey* TJ8HotKeyList::Find(const std::vector<TJ8HotKey>& list, const std::string& name, uint8_t kind) {
  for (const TJ8HotKey& e : list)
    if (SameEntry(e, name, kind)) return &e;
  return nullptr;
}

// With keep_empty an entry of key 0 is stored, which in the pending list means "remove this key on
// Apply". Without it, as for the active list, key 0 erases the entry.
void TJ8HotKeyList::StoreEntry(std::vector<TJ8HotKey>& list, const std::string& name, bool keep_empty,
                               uint8_t shift, uint16_t key, uint8_t kind) {
  const std::string n = kind == kHotKeyKindLaunch ? kLaunchHotKeyName : name;
  auto it = std::find_if(list.begin(), list.end(), [&](const TJ8HotKey& e) { return SameEntry(e, n, kind); });
  if (it != list.end()) {
    if (key != 0 || keep_empty) {
      it->Key = key;
      it->Shift = shift;
    } else {
      list.erase(it);
    }
  } else if (key != 0 || keep_empty) {
    list.push_back({kind, n, key, shift});
  }
}

TJ8HotKeyList::Holder TJ8HotKeyList::CheckConflict(const std::vector<TJ8HotKey>& list, const std::string& name,
                                                   uint8_t shift, uint16_t key, uint8_t kind) {
  Holder h;
  // No key can clash with nothing, so removals pass without a search.
  if (key == 0) return h;
  if (IsMenuKey(shift, key)) return {true, kHotKeyKindMenu, "the menu"};
  for (const TJ8HotKey& e : list) {
    if (e.Key != key || e.Shift != shift) continue;
    // The entry being changed does not block itself, so setting the same key again succeeds.
    if (SameEntry(e, name, kind)) continue;
    if (e.Kind == kHotKeyKindLaunch && kind == kHotKeyKindLaunch) continue;
    return {true, e.Kind, e.Name};
  }
  return h;
}

bool TJ8HotKeyList::Put(const std::string& name, uint8_t kind, uint8_t shift, uint16_t key) {
  if (key != 0 && CheckConflict(active_, name, shift, key, kind).found) return false;
  StoreEntry(active_, name, false, shift, key, kind);
  if (kind == kHotKeyKindLaunch) SetLaunchHotKey(key, shift);
  return true;
}

bool TJ8HotKeyList::SetPending(const std::string& name, uint8_t kind, uint8_t shift, uint16_t key) {
  const Holder in_pending = CheckConflict(pending_, name, shift, key, kind);
  const Holder in_active = CheckConflict(active_, name, shift, key, kind);
  // A key held by an active entry is free when that entry has a pending
  // change of its own.
  if (in_pending.found || (in_active.found && (in_active.kind == kHotKeyKindMenu ||
                                               !Find(pending_, in_active.name, in_active.kind)))) {
    // The refused entry is left pending with no key, so applying the changes takes away its old
    // key as well.
    StoreEntry(pending_, name, true, 0, 0, kind);
    return false;
  }
  // A first change equal to the active state is not recorded. Once an entry is pending it is
  // overwritten even by the active value, which is how an edit is taken back.
  if (!Find(pending_, name, kind)) {
    const TJ8HotKey* a = Find(active_, name, kind);
    if ((a && a->Key == key && a->Shift == shift) || (!a && key == 0)) return false;
  }
  StoreEntry(pending_, name, true, shift, key, kind);
  return true;
}

void TJ8HotKeyList::ApplyPending() {
  // Changes are applied in the order they were recorded, each checked against the active list as
  // the earlier ones left it. If Email leaves E first, Files can then take E.
  const std::vector<TJ8HotKey> changes = pending_;
  for (const TJ8HotKey& e : changes) Put(e.Name, e.Kind, e.Shift, e.Key);
  ClearPending();
}

void TJ8HotKeyList::ClearPending() { pending_.clear(); }

bool TJ8HotKeyList::GetHotKey(const std::string& name, uint8_t kind, bool also_active, uint8_t& shift,
                              uint16_t& key) const {
  // The pending entry wins even when its key is 0, so true can come with no key. On false the
  // outputs are untouched.
  const TJ8HotKey* e = Find(pending_, name, kind);
  if (!e && also_active) e = Find(active_, name, kind);
  if (!e) return false;
  shift = e->Shift;
  key = e->Key;
  return true;
}

bool TJ8HotKeyList::IsKeyUsed(uint16_t key, uint8_t shift) const {
  auto used = [&](const std::vector<TJ8HotKey>& list) {
    return std::any_of(list.begin(), list.end(), [&](const TJ8HotKey& e) { return e.Key == key && e.Shift == shift; });
  };
  // A key that a pending change is about to free still counts as used, since its active entry
  // holds it until Apply.
  return used(pending_) || used(active_);
}

bool TJ8HotKeyList::HandleShortCut(uint16_t key, uint8_t shift) {
  if (key == 0) return false;
  auto it = std::find_if(active_.begin(), active_.end(),
                         [&](const TJ8HotKey& e) { return e.Key == key && e.Shift == shift; });
  if (it == active_.end() || it->Kind == kHotKeyKindLaunch) return false;
  // Copied because the Put below can erase the entry that the iterator points at.
  const std::string name = it->Name;
  if (host_.SelectByName && host_.SelectByName(name)) {
    if (host_.FocusSearchBox) host_.FocusSearchBox();
    return true;
  }
  // The key is dropped only if the search is really gone; a selection that failed for another
  // reason keeps it.
  if (!HasSearch(name)) Put(name, kHotKeyKindSearch, 0, 0);
  return false;
}

void TJ8HotKeyList::RenameOrPrune(const std::string& old_name, const std::string& new_name, bool prune) {
  for (std::vector<TJ8HotKey>* list : {&pending_, &active_})
    for (size_t i = list->size(); i-- > 0;) {
      TJ8HotKey& e = (*list)[i];
      if (prune) {
        if (!HasSearch(e.Name)) list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
      } else if (SameName(e.Name, old_name)) {
        e.Name = new_name;
      }
    }
}

void TJ8HotKeyList::PutDefaults() {
  for (auto [name, key] : {std::pair{"All", 'A'}, {"Attachments", 'T'}, {"Contacts", 'C'}, {"Email", 'E'},
                           {"Files", 'F'}})
    if (HasSearch(name)) Put(name, kHotKeyKindSearch, kCtrlShift, static_cast<uint16_t>(key));
}

void TJ8HotKeyList::Load(TSafeIni& settings) {
  active_.clear();
  const int n = ReadBoundedCount(settings, "HotKeys", "NumHotKeys", kMaxHotKeys);
  for (int i = 0; i < n; ++i) {
    std::string file = settings.ReadString("HotKeys", "SSFile" + std::to_string(i), "");
    std::replace(file.begin(), file.end(), '\\', '/');  // a path stored on another system
    const std::string name = ExtractFileBaseName(file);
    const uint32_t value = static_cast<uint32_t>(settings.ReadInteger("HotKeys", "SSHotKey" + std::to_string(i), 0));
    if (name.empty() || value == 0) continue;
    const uint8_t shift = static_cast<uint8_t>(((value & 0x10000) ? kHotKeyShift : 0) |
                                               ((value & 0x20000) ? kHotKeyAlt : 0) |
                                               ((value & 0x40000) ? kHotKeyCtrl : 0));
    // Put settles duplicates: of two searches on one key the first listed keeps it, while a search
    // listed twice ends with its last accepted key. For 0x50045 the modifiers are Ctrl+Shift and
    // the key is 0x45, 'E'.
    if (shift == kCtrlShift && HasSearch(name)) Put(name, kHotKeyKindSearch, shift, value & 0xFFFF);
  }
  uint16_t key = 0;
  uint8_t shift = 0;
  if (GetLaunchHotKey(key, shift)) Put("", kHotKeyKindLaunch, shift, key);
}

void TJ8HotKeyList::Save(TSafeIni& settings) {
  for (size_t i = active_.size(); i-- > 0;) {
    // From the last entry, so that of two clashing entries the earlier stays.
    const TJ8HotKey& e = active_[i];
    // Clashes can arise because RefreshLaunchEntry stores its key without a conflict check.
    if (CheckConflict(active_, e.Name, e.Shift, e.Key, e.Kind).found ||
        (e.Kind == kHotKeyKindSearch && !HasSearch(e.Name)))
      active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  int count = 0;
  for (const TJ8HotKey& e : active_)
    if (e.Kind == kHotKeyKindSearch && e.Shift == kCtrlShift) ++count;
  settings.WriteInteger("HotKeys", "NumHotKeys", count);
  int n = 0;
  for (const TJ8HotKey& e : active_) {
    if (e.Kind != kHotKeyKindSearch) continue;
    // n counts written entries, not list positions, so the numbering has no gap where the launch
    // entry is skipped.
    settings.WriteString("HotKeys", "SSFile" + std::to_string(n), e.Name);
    settings.WriteInteger("HotKeys", "SSHotKey" + std::to_string(n), static_cast<int>(StoredModifiers(e.Shift) | e.Key));
    ++n;
  }
}

bool TJ8HotKeyList::GetLaunchHotKey(uint16_t& key, uint8_t& shift) const {
  key = 0;
  shift = 0;
  if (!host_.ReadLaunchKey || !host_.ReadLaunchKey(key, shift)) {
    // Cleared again, as the host may have filled them before answering false.
    key = 0;
    shift = 0;
    return false;
  }
  return true;
}

bool TJ8HotKeyList::SetLaunchHotKey(uint16_t key, uint8_t shift) {
  uint16_t k = 0;
  uint8_t s = 0;
  // The read only tests whether a store exists; its values are not used.
  if (!GetLaunchHotKey(k, s)) return false;  // no launch key on this desktop
  if (!host_.WriteLaunchKey || !host_.WriteLaunchKey(key, key ? shift : 0)) return false;
  // Reads the key back from the store, so what is grabbed is what was stored.
  ApplyLaunchHotKey();
  return true;
}

void TJ8HotKeyList::RefreshLaunchEntry() {
  uint16_t key = 0;
  uint8_t shift = 0;
  // The result can be ignored: failure leaves key 0, and StoreEntry then removes the launch entry.
  GetLaunchHotKey(key, shift);
  StoreEntry(active_, "", false, shift, key, kHotKeyKindLaunch);
}

void TJ8HotKeyList::ApplyLaunchHotKey() {
  uint16_t key = 0;
  uint8_t shift = 0;
  if (GetLaunchHotKey(key, shift) && host_.GrabLaunchKey) host_.GrabLaunchKey(key, shift);
}

}  // namespace j8
