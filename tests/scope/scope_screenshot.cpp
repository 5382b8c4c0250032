// Makes the scope's picture for the documentation: the window on a chain of two virtual servos
// (IDs 1 and 4), both limp, while a scripted hand sweeps joint 4 back and forth; then the window
// is grabbed into the PNG file named on the command line. scripts/scope-screenshot runs it under
// a virtual X server.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "scope/scope_window.h"
#include "sim/virtual_device.h"
#include "ui/modal.h"
#include "ui/scripted_modal.h"

int main(int argc, char** argv) {
  using namespace tunedeck;
  if (argc != 2) {
    std::fprintf(stderr, "usage: scope_screenshot OUT.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  DeviceOptions device_options;
  device_options.id = 4;
  device_options.ids = {4, 1};
  VirtualDevice device(device_options);
  const std::string path = device.Start();

  auto modal = std::make_unique<ScriptedModal>([](const QString& message) {
    std::fprintf(stderr, "scope_screenshot: unexpected dialog: %s\n", qPrintable(message));
  });
  modal->AnswerMessageBox(mb::IDOK);  // the FREE warning
  SetModal(std::move(modal));

  ScopeOptions options;
  options.port = QString::fromStdString(path);
  ScopeWindow window(options);
  window.resize(980, 660);
  window.show();

  auto start = std::chrono::steady_clock::now();
  QTimer hand;
  // A person's sweep: 4200 .. 10800 and back, about 4 s a cycle, a little slower at the ends.
  QObject::connect(&hand, &QTimer::timeout, [&] {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double phase = std::sin(2 * M_PI * t / 4.0);
    device.SetPosition(static_cast<std::int32_t>(7500 + 3300 * phase));
  });
  QObject::connect(&window, &ScopeWindow::ScanFinished, [&] {
    for (std::int32_t id : window.FoundIds()) {
      window.SetTicked(id, true);
    }
    window.FreeClicked();
    start = std::chrono::steady_clock::now();
    hand.start(5);
    QTimer::singleShot(std::chrono::milliseconds(9000), [&] {
      window.PauseClicked();  // the picture as it stands
      if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "scope_screenshot: cannot write %s\n", argv[1]);
        QApplication::exit(1);
        return;
      }
      QApplication::exit(window.Samples().Rows().empty() ? 1 : 0);
    });
  });
  QTimer::singleShot(0, [&] { window.ScanClicked(); });
  const int status = QApplication::exec();
  hand.stop();
  return status;
}
