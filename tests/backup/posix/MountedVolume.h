// A file system of its own for a test, mounted in a folder as root may mount one, and unmounted
// when this goes: a tmpfs with the given mount options, or XFS, ext4 with project IDs, or FAT
// through FUSE on an image file beside the folder.
#pragma once

#include "PosixFileRecord.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

class TMountedVolume
{
public:
    // type: "tmpfs", "xfs", "ext4" or "fat"; options: for a tmpfs, as mount -o takes them.
    TMountedVolume(const QString& folder, const QString& type, const QString& options = {})
        : folder_(folder)
    {
        if (::geteuid() != 0) {
            error_ = "mounting needs root";
            return;
        }
        if (!QDir().mkpath(folder)) {
            error_ = "no folder to mount on";
            return;
        }
        if (type == "tmpfs") {
            if (::mount("dorvak-test", QFile::encodeName(folder).constData(), "tmpfs", 0,
                        options.isEmpty() ? nullptr : options.toLatin1().constData()) != 0)
                error_ = QString("cannot mount a tmpfs here: ") + std::strerror(errno);
            mounted_ = error_.isEmpty();
            return;
        }
        // XFS takes no less than 300 MB; the image file holds only what is written.
        const QString image = folder + ".img";
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) ||
            !file.resize(type == "fat" ? 16 << 20 : 300 << 20)) {
            error_ = "no room for an image";
            return;
        }
        file.close();
        if (type == "fat") {
            error_ = RunTool("mkfs.vfat", {image});
            if (error_.isEmpty())
                error_ = RunTool("fusefat", {"-o", "rw+", image, folder});
        } else {
            error_ = type == "xfs" ? RunTool("mkfs.xfs", {"-q", "-f", image})
                                   : RunTool("mkfs.ext4", {"-q", "-F", "-O", "project", image});
            if (error_.isEmpty())
                error_ = RunTool("mount", {"-o", "loop", image, folder});
        }
        mounted_ = error_.isEmpty();
    }
    TMountedVolume(const TMountedVolume&) = delete;
    TMountedVolume& operator=(const TMountedVolume&) = delete;
    ~TMountedVolume()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }

    // Empty when the volume is there.
    const QString& error() const { return error_; }

private:
    QString folder_;
    QString error_;
    bool mounted_ = false;
};
