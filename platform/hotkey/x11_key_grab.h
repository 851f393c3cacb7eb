#pragma once
// One key combination grabbed for this program on an X server's root
// window, so that pressing it anywhere on the display reaches the program
// (X11 sessions only; elsewhere there is no such grab). The combination is
// grabbed with and without Caps Lock and Num Lock, which would otherwise
// make it miss.
//
// Keys are virtual-key codes ('A'-'Z', '0'-'9', F1-F12 as 0x70-0x7B);
// modifiers 1 Shift, 2 Alt, 4 Ctrl.
//
// Thread: the thread that owns the connection (the user-interface thread).
#include <cstdint>

struct xcb_connection_t;

namespace j8::plat {

class TX11KeyGrab {
 public:
  TX11KeyGrab(xcb_connection_t* connection, uint32_t root);
  ~TX11KeyGrab();
  TX11KeyGrab(const TX11KeyGrab&) = delete;
  TX11KeyGrab& operator=(const TX11KeyGrab&) = delete;

  // Lets go of the previous combination and grabs this one (key 0: none).
  // False when the key has no key code here or another program holds it.
  bool Grab(uint16_t key, uint8_t shift);
  void Ungrab();
  // Whether an event from the connection is a press of the grabbed
  // combination (`event` is an xcb_generic_event_t).
  bool IsGrabbedKeyPress(const void* event) const;

 private:
  xcb_connection_t* connection_;
  uint32_t root_;
  uint8_t keycode_ = 0;
  uint16_t modifiers_ = 0;
};

// The root window of the connection's first screen; 0 when none.
uint32_t FirstRootWindow(xcb_connection_t* connection);

// The X keysym of a virtual key (lower-case letters); 0 when none.
uint32_t KeysymOfVirtualKey(uint16_t key);

}  // namespace j8::plat
