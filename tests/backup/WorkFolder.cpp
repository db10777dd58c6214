#include "WorkFolder.h"

#include <QTest>

void TWorkFolderTest::init()
{
    work_.emplace();
    QVERIFY(work_->isValid());
    folder_ = work_->path();
}

void TWorkFolderTest::cleanup()
{
    // Windows keeps a process's working folder until the process is quite gone, a moment after
    // it is reported ended: a test's helpers may hold this one that long.
    QVERIFY(QTest::qWaitFor([this] { return work_->remove(); }, 30000));
    work_.reset();
}
