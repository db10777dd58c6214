// The simple message box, and the one seam through which tests answer it.
#pragma once

#include <QString>

#include <functional>

class QMessageBox;

// The modal message box: centred on the screen, no icon, one "OK" button, titled with the
// application's title; returns once it is closed. A long path in the text wraps after its
// folder separators.
void ShowMessage(const QString& text);

// What takes the texts of ShowMessage instead of the box, as a user who reads each and presses
// "OK": ShowMessage hands the text over and returns. Empty, the box is shown again. Returns what
// took them before.
using TMessageReader = std::function<void(const QString& text)>;
TMessageReader ReadMessagesWith(TMessageReader reader);

// The text that a box of ShowMessage shows, as it was given: without the marks where it may
// break, which are for the line breaker alone.
QString MessageText(const QMessageBox& box);

// Where a place in the text that such a box shows, break marks included, lies in the words as
// given, and back.
int MessageWordOffset(const QMessageBox& box, int shownOffset);
int MessageShownOffset(const QMessageBox& box, int wordOffset);
