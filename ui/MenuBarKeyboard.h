// The menu bar taken by the keyboard, as Alt takes it.
#pragma once

class QMenuBar;

// Puts the menu bar in keyboard mode with its first item selected, as pressing and releasing Alt
// alone does: the arrow keys then move along it and Return chooses.
void TakeMenuBarByKeyboard(QMenuBar& menuBar);
