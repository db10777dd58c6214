#include "Startup.h"

#include "Accessibility.h"
#include "MainIcon.h"
#include "PlatformLook.h"

#include <QApplication>
#include <QFileInfo>
#include <QPalette>

QString ApplicationTitle(const QString& programFile)
{
    const QString name = QFileInfo(programFile).fileName().section(u'.', 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

void InitialiseApplication(QApplication& application)
{
    Q_INIT_RESOURCE(resources);
    InstallAccessibility();

    QCoreApplication::setApplicationName(ApplicationTitle(QCoreApplication::applicationFilePath()));
    QApplication::setWindowIcon(MainIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral(DORVAK_APP_ID));
    SetApplicationFont();

    // The colours stay the user's. Those of the platform theme follow by themselves; those that
    // the named style brought, as a dark variant of a style does, are kept by setting them, every
    // role of them.
    QPalette userPalette = QApplication::palette();
    application.setStyle(ProgramStyle());
    if (QApplication::palette() != userPalette) {
        userPalette.setResolveMask(~QPalette::ResolveMask(0));
        QApplication::setPalette(userPalette);
    }
}
