// Starts either the program's windows or a bare Qt window with the same kinds and number of
// widgets (the toolkit's floor), waits until the main window is exposed, prints its peak memory
// in kilobytes and exits.
#include "Toolkit.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

template <typename T> void Add(QWidget* parent, int count)
{
    for (int i = 0; i < count; ++i)
        new T(parent);
}

// The program's widget census: main window, About, How-to.
std::vector<std::unique_ptr<QWidget>> FloorWindows()
{
    auto main = std::make_unique<QMainWindow>();
    main->menuBar()->addAction("How to");
    main->menuBar()->addAction("About");
    auto* client = new QWidget;
    main->setCentralWidget(client);
    Add<QGroupBox>(client, 4);
    Add<QLabel>(client, 7);
    Add<QLineEdit>(client, 3);
    Add<QPushButton>(client, 1);
    Add<QCheckBox>(client, 7);
    auto about = std::make_unique<QWidget>();
    Add<QLabel>(about.get(), 7);
    auto howTo = std::make_unique<QWidget>();
    Add<QGroupBox>(howTo.get(), 1);
    Add<QFrame>(howTo.get(), 1);
    Add<QLabel>(howTo.get(), 8);
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.push_back(std::move(main));
    windows.push_back(std::move(about));
    windows.push_back(std::move(howTo));
    return windows;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool floor = argc > 1 && std::strcmp(argv[1], "floor") == 0;
    QApplication application(argc, argv);
    std::vector<std::unique_ptr<QWidget>> windows;
    if (floor) {
        windows = FloorWindows();
    } else {
        InitialiseApplication(application);
        auto form1 = std::make_unique<TForm1>();
        auto form2 = std::make_unique<TForm2>();
        auto form3 = std::make_unique<TForm3>();
        form1->SetInformationWindows(form2.get(), form3.get());
        windows.push_back(std::move(form1));
        windows.push_back(std::move(form2));
        windows.push_back(std::move(form3));
    }
    windows.front()->show();
    if (!QTest::qWaitForWindowExposed(windows.front().get()))
        return 1;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}
