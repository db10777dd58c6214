// The fresh folder that a file test works in, and the files it plants there.
#pragma once

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>

#include <optional>

// Current while it lives, and open to the other users that a test may become.
class TWorkFolder
{
public:
    TWorkFolder() : previous_(QDir::currentPath())
    {
        valid_ = folder_.isValid() && Open(folder_.path()) && QDir::setCurrent(folder_.path());
    }
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;
    ~TWorkFolder() { remove(); }

    bool isValid() const { return valid_; }
    QString path() const { return folder_.path(); }

    // Leaves the folder and removes it with all that it holds; false while something keeps it.
    bool remove()
    {
        QDir::setCurrent(previous_);
        if (!folder_.isValid())
            return true;      // never made: nothing to remove, and no path to remove it by
        Open(folder_.path()); // a test may have closed it; removing it needs it open
        return QDir(folder_.path()).removeRecursively();
    }

private:
    static bool Open(const QString& path)
    {
        return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup |
                                               QFile::ReadOther | QFile::ExeOther);
    }

    QString previous_;
    QTemporaryDir folder_;
    bool valid_ = false;
};

// The earlier DATA.BIN that a test plants, which a failed generation must leave as it was.
inline const QByteArray Earlier = "an earlier backup the user cares about";

// A file with the given bytes, made or overwritten.
inline bool MakeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

// A test class whose every test runs in a fresh work folder of its own, folder_. A class that
// needs more around each test declares init or cleanup itself and calls these.
class TWorkFolderTest : public QObject
{
    Q_OBJECT

protected slots:
    void init();
    void cleanup();

protected:
    QString Path(const QString& name) const { return folder_ + "/" + name; }

    std::optional<TWorkFolder> work_;
    QString folder_;
};
