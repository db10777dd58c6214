// What the program's controls tell a screen reader beyond what Qt's own accessibility gives them:
// a line edit's value as one run of text, told after its focus; the menu bar's items as menu items
// of a menu bar; the information windows as dialogs read in their reading order; and the message
// box's text as the words of the outcome, without the marks where it may break.
#pragma once

// Puts the program's accessibility interfaces before Qt's; call once after creating the
// application.
void InstallAccessibility();
