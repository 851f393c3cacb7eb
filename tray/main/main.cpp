// The tray program J8Systray (see tray/systray.h).
#include "tray/systray.h"

int main(int argc, char** argv) { return j8::RunSystray(argc, argv); }
