// The program's icon, MAINICON, drawn from its renderings.
#pragma once

#include <QIcon>

// The icon at the sizes that render-pictures makes, each read only when something asks for it:
// where no window icon is drawn, or only one size, the others cost nothing at start-up. It
// offers windows the sizes up to 64 pixels.
QIcon MainIcon();
