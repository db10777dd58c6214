#include "WorkFolder.h"

#include <QTest>

void TWorkFolderTest::init()
{
    work_.emplace();
    QVERIFY(work_->isValid());
    folder_ = work_->path();
}

void TWorkFolderTest::cleanup() { work_.reset(); }
