/*
 * Registers one key combination with the X server and recognises its key presses. Grab turns the
 * virtual key into a keysym and then into this keyboard's key code, asks for the grab once per
 * lock-key variant, and remembers code and modifiers; Ungrab and IsGrabbedKeyPress work from those
 * two fields. A stored key code of 0 means that nothing is grabbed. The connection is borrowed and
 * must outlive the object, whose destructor still uses it.
 */
#include "platform/hotkey/x11_key_grab.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace j8::plat {

namespace {

// The lock modifiers a grab must not depend on: Caps Lock and Num Lock (on
// Mod2 in every common keymap).
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

uint16_t XModifiers(uint8_t shift) {
  return static_cast<uint16_t>(((shift & 1) ? XCB_MOD_MASK_SHIFT : 0) | ((shift & 2) ? XCB_MOD_MASK_1 : 0) |
                               ((shift & 4) ? XCB_MOD_MASK_CONTROL : 0));
}

// The first key code whose mapping holds the keysym; 0 when none.
uint8_t KeycodeOf(xcb_connection_t* c, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const uint8_t first = setup->min_keycode, last = setup->max_keycode;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, first, static_cast<uint8_t>(last - first + 1)), nullptr);
  if (!reply) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
  const int per = reply->keysyms_per_keycode;
  const int count = xcb_get_keyboard_mapping_keysyms_length(reply);
  uint8_t found = 0;
  // The keysyms lie in one flat array, `per` entries to each key code. With first 8 and per 7,
  // index 212 belongs to key code 8 + 212 / 7 = 38.
  for (int i = 0; i < count && per > 0; ++i)
    if (syms[i] == keysym) {
      found = static_cast<uint8_t>(first + i / per);
      break;
    }
  std::free(reply);
  return found;
}

}  // namespace

uint32_t FirstRootWindow(xcb_connection_t* connection) {
  if (!connection) return 0;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  return it.rem > 0 ? it.data->root : 0;
}

uint32_t KeysymOfVirtualKey(uint16_t key) {
  if (key >= 'A' && key <= 'Z') return key - 'A' + 'a';
  if (key >= '0' && key <= '9') return key;
  if (key >= 0x70 && key <= 0x7B) return 0xFFBE + (key - 0x70);  // F1 ... F12
  if (key == 0x20) return 0x20;
  return 0;
}

TX11KeyGrab::TX11KeyGrab(xcb_connection_t* connection, uint32_t root) : connection_(connection), root_(root) {}

TX11KeyGrab::~TX11KeyGrab() { Ungrab(); }

bool TX11KeyGrab::Grab(uint16_t key, uint8_t shift) {
  Ungrab();
  // The old grab is already gone here, so key 0 counts as success; without a connection any other
  // key fails.
  if (!connection_ || key == 0) return key == 0;
  const uint8_t code = KeycodeOf(connection_, KeysymOfVirtualKey(key));
  if (code == 0) return false;
  const uint16_t mods = XModifiers(shift);
  bool ok = true;
  for (uint16_t lock : kLockVariants) {
    xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, static_cast<uint16_t>(mods | lock), code,
                                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
      ok = false;  // BadAccess: another program holds it
      std::free(error);
    }
  }
  // Stored even after a failure, because Ungrab needs both to release the variants that did
  // succeed.
  keycode_ = code;
  modifiers_ = mods;
  if (!ok) Ungrab();
  xcb_flush(connection_);
  return ok;
}

void TX11KeyGrab::Ungrab() {
  if (!connection_ || keycode_ == 0) return;
  for (uint16_t lock : kLockVariants)
    xcb_ungrab_key(connection_, keycode_, root_, static_cast<uint16_t>(modifiers_ | lock));
  xcb_flush(connection_);
  keycode_ = 0;
  modifiers_ = 0;
}

bool TX11KeyGrab::IsGrabbedKeyPress(const void* event) const {
  if (!event || keycode_ == 0) return false;
  const auto* e = static_cast<const xcb_generic_event_t*>(event);
  // The top bit marks events that came through SendEvent; it is masked off so that they match too.
  if ((e->response_type & ~0x80) != XCB_KEY_PRESS) return false;
  const auto* k = static_cast<const xcb_key_press_event_t*>(event);
  const uint16_t relevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL;
  // Lock bits are left out of the comparison: Ctrl+Alt is 0x0C, and with Num Lock on the state
  // 0x1C still reduces to 0x0C.
  return k->detail == keycode_ && (k->state & relevant) == modifiers_;
}

}  // namespace j8::plat
