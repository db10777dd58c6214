// A real X server for the end-to-end tests, in a session of the test's own (TestSession.h): the
// server on a free display that only the session's clients may use, a window manager, and the
// program under test.
#pragma once

#include "TestSession.h"

#include <QDataStream>
#include <QFile>
#include <QRandomGenerator>

#include <optional>

// Starts an X server with one screen of the given size for the session, and gives the session's
// programs from then on its display and the key to it. Returns the display, or nothing.
//
// Without a key any client on the machine could use the display: a window manager that another
// test or program starts on a display number it expects to be its own takes this one's screen,
// and this one's then stops ("a window manager is already running").
inline std::optional<QString> StartXvfb(TSession& session, const QString& screenSize)
{
    // One entry for every display of this machine, with a key made afresh.
    QFile authority(session.Path("Xauthority"));
    if (!authority.open(QIODevice::WriteOnly))
        return std::nullopt;
    QByteArray key(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), 4);
    const QByteArray scheme = "MIT-MAGIC-COOKIE-1";
    QDataStream entry(&authority);     // big-endian, as the file has it
    entry << quint16(0xFFFF);          // any address family
    entry << quint16(0) << quint16(0); // any address, any display number
    entry << quint16(scheme.size());
    entry.writeRawData(scheme.constData(), int(scheme.size()));
    entry << quint16(key.size());
    entry.writeRawData(key.constData(), int(key.size()));
    authority.close();

    // -displayfd 1: the server picks a free display and tells its number on standard output.
    // -noreset: by default the server starts afresh whenever its last client leaves, and a client
    // that comes meanwhile, as the program of the next test does, finds no display.
    // -r: a key held down does not repeat, however slowly a busy machine lets go of it.
    TSessionProcess& server = session.Add("Xvfb", true);
    server.start("Xvfb", {"-displayfd", "1", "-screen", "0", screenSize + "x24", "-nolisten", "tcp",
                          "-noreset", "-r", "-auth", authority.fileName()});
    // A minute, as the scripts allow on a busy machine.
    if (!session.WaitFor([&] { return server.canReadLine(); }, 60000).isEmpty())
        return std::nullopt;
    const QString display = ":" + QString::fromLatin1(server.readLine()).trimmed();
    session.Environment().insert("DISPLAY", display);
    session.Environment().insert("XAUTHORITY", authority.fileName());
    return display;
}

// Starts openbox on the session's display; true once it has taken the screen, which it tells by
// naming itself on the root window.
inline bool StartWindowManager(TSession& session)
{
    TSessionProcess& windowManager = session.Add("openbox");
    windowManager.start("openbox", QStringList{});
    const QString failure = session.WaitFor(
        [&] {
            return session.Run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"})
                .value_or("")
                .contains('#');
        },
        20000);
    if (!failure.isEmpty())
        qWarning("openbox did not take the screen: %s", qPrintable(failure));
    return failure.isEmpty();
}

// Shows the windows on the session's screen, their names and places: what a step that waited for
// one found instead.
inline void ShowWindows(TSession& session)
{
    const std::optional<QString> tree = session.Run("xwininfo", {"-root", "-tree"});
    qInfo("On the screen:\n%s", qPrintable(tree.value_or(session.Why())));
}
