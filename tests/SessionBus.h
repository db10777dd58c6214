// The session bus that a test runs under (dbus-run-session) and the services that it starts.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// Gives the services that the session bus starts from now on these variables, XDG_RUNTIME_DIR
// above all. The accessibility bus puts its socket in that folder; without one, every session
// of the user shares the same socket, and two tests at a time, or a test and the desktop, take
// over each other's accessibility bus.
inline bool SetBusServiceEnvironment(const QProcessEnvironment& variables)
{
    QStringList pairs;
    for (const QString& name : variables.keys())
        pairs << name << variables.value(name);
    QProcess send;
    send.setStandardOutputFile(QProcess::nullDevice());
    send.start("dbus-send",
               {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                "/org/freedesktop/DBus", "org.freedesktop.DBus.UpdateActivationEnvironment",
                "dict:string:string:" + pairs.join(u',')});
    return send.waitForFinished(30000) && send.exitStatus() == QProcess::NormalExit &&
           send.exitCode() == 0;
}
