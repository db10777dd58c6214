// The application's start-up: its title, icon, accessibility, style, colours and font for the
// whole run.
#pragma once

class QApplication;
class QString;

// The program file's name without its folder, cut at its first dot, with every letter after the
// first in lower case.
QString ApplicationTitle(const QString& programFile);

// Title, icon, desktop entry, accessibility, font and style for the whole run; call once after
// creating the application.
void InitialiseApplication(QApplication& application);
