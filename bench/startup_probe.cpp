// Starts either the program's windows or a bare Qt window with the same kinds and number of
// widgets (the toolkit's floor), waits until the main window is exposed, prints its peak memory
// in kilobytes and the time of the exposure on the steady clock in nanoseconds, and exits.
#include "ProgramWindows.h"
#include "Startup.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <chrono>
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
    std::vector<std::unique_ptr<QWidget>> floorWindows;
    std::unique_ptr<TProgramWindows> programWindows;
    QWidget* mainWindow = nullptr;
    if (floor) {
        floorWindows = FloorWindows();
        mainWindow = floorWindows.front().get();
    } else {
        InitialiseApplication(application);
        programWindows = std::make_unique<TProgramWindows>();
        mainWindow = &programWindows->Form1;
    }
    mainWindow->show();
    if (!QTest::qWaitForWindowExposed(mainWindow))
        return 1;
    const auto exposed = std::chrono::steady_clock::now().time_since_epoch();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %lld\n", usage.ru_maxrss,
                static_cast<long long>(std::chrono::nanoseconds(exposed).count()));
    return 0;
}
