#pragma once
// The main window's hot keys, without widgets. Two kinds:
//   - saved-search keys: Ctrl+Shift plus a letter or digit, pressed while a
//     window of the program has the focus, select a saved search and put the
//     focus into the search box; stored in [HotKeys];
//   - the launch key: Ctrl+Alt plus a letter or digit, which brings the
//     program to the front from anywhere. Its store and its grab belong to
//     the host (a desktop entry has no hot-key field, and only some desktops
//     let a program grab a key for itself).
// The options dialog edits both through a second list of pending changes,
// applied on Apply or OK.
//
// Keys are virtual-key codes ('A'-'Z' 0x41-0x5A, '0'-'9' 0x30-0x39, Space
// 0x20, F4 0x73); modifiers a set of kHotKeyShift, kHotKeyAlt, kHotKeyCtrl.
//
// [HotKeys] NumHotKeys (the number of saved-search entries on exactly
// Ctrl+Shift), SSFile<n> (the search's name), SSHotKey<n> (modifiers << 16
// with 0x10000 Shift, 0x20000 Alt, 0x40000 Ctrl, OR the key).
//
// Thread: the user-interface thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace j8 {

class TSafeIni;

inline constexpr uint8_t kHotKeyShift = 1, kHotKeyAlt = 2, kHotKeyCtrl = 4;
inline constexpr uint8_t kHotKeyKindSearch = 0, kHotKeyKindLaunch = 1, kHotKeyKindMenu = 2;
inline constexpr const char* kLaunchHotKeyName = "launching J8";
// Saved-search hot keys the settings may list.
inline constexpr int kMaxHotKeys = 1000;

struct TJ8HotKey {
  uint8_t Kind = kHotKeyKindSearch;
  std::string Name;
  uint16_t Key = 0;  // 0: no key
  uint8_t Shift = 0;
};

// What the list needs of the window and the desktop.
struct THotKeyHost {
  // Whether the searches tree holds a saved search of that name.
  std::function<bool(const std::string& name)> HasSearchNamed;
  // Selects (and shows) the saved search; false when there is none.
  std::function<bool(const std::string& name)> SelectByName;
  std::function<void()> FocusSearchBox;
  // The launch key's store: false when there can be none here (no global
  // keys on this desktop); Key 0 when none is set.
  std::function<bool(uint16_t& key, uint8_t& shift)> ReadLaunchKey;
  std::function<bool(uint16_t key, uint8_t shift)> WriteLaunchKey;
  // Makes the key bring the program to the front (0: none).
  std::function<void(uint16_t key, uint8_t shift)> GrabLaunchKey;
};

// The shell-link hot-key flags (HOTKEYF_SHIFT 1, HOTKEYF_CONTROL 2,
// HOTKEYF_ALT 4) and the modifier set swap Ctrl and Alt, both ways.
uint8_t ShiftStateToHotKeyFlags(uint8_t shift);
uint8_t HotKeyFlagsToShiftState(uint8_t flags);

class TJ8HotKeyList {
 public:
  // Gives the stored launch key to the host's grab.
  explicit TJ8HotKeyList(THotKeyHost host);

  void Load(TSafeIni& settings);
  void Save(TSafeIni& settings);
  // First run: Ctrl+Shift+A "All", T "Attachments", C "Contacts", E
  // "Email", F "Files", each where that saved search exists.
  void PutDefaults();

  // Sets, or with Key 0 removes, an active hot key; false (nothing changed)
  // when another entry or the window menu holds the key.
  bool Put(const std::string& name, uint8_t kind, uint8_t shift, uint16_t key);
  // Records a change for Apply; false when nothing was recorded (refused: an
  // empty key is recorded for the entry instead).
  bool SetPending(const std::string& name, uint8_t kind, uint8_t shift, uint16_t key);
  void ApplyPending();
  void ClearPending();
  bool GetHotKey(const std::string& name, uint8_t kind, bool also_active, uint8_t& shift, uint16_t& key) const;
  bool IsKeyUsed(uint16_t key, uint8_t shift) const;
  // A key pressed in a window of the program: true when it selected a saved
  // search (the key is then used up). A key whose search has gone is
  // dropped and passes on.
  bool HandleShortCut(uint16_t key, uint8_t shift);
  // Follows a rename (old, new, false) or a deletion (prune) of saved
  // searches, in both lists.
  void RenameOrPrune(const std::string& old_name, const std::string& new_name, bool prune);

  bool GetLaunchHotKey(uint16_t& key, uint8_t& shift) const;
  bool SetLaunchHotKey(uint16_t key, uint8_t shift);
  void RefreshLaunchEntry();
  void ApplyLaunchHotKey();

  const std::vector<TJ8HotKey>& Active() const { return active_; }
  const std::vector<TJ8HotKey>& Pending() const { return pending_; }

 private:
  struct Holder {
    bool found = false;
    uint8_t kind = 0;
    std::string name;
  };
  static void StoreEntry(std::vector<TJ8HotKey>& list, const std::string& name, bool keep_empty, uint8_t shift,
                         uint16_t key, uint8_t kind);
  static Holder CheckConflict(const std::vector<TJ8HotKey>& list, const std::string& name, uint8_t shift,
                              uint16_t key, uint8_t kind);
  static const TJ8HotKey* Find(const std::vector<TJ8HotKey>& list, const std::string& name, uint8_t kind);
  bool HasSearch(const std::string& name) const { return host_.HasSearchNamed && host_.HasSearchNamed(name); }

  THotKeyHost host_;
  std::vector<TJ8HotKey> active_;
  std::vector<TJ8HotKey> pending_;
};

}  // namespace j8
