#pragma once
// The start-up notice: warns to connect only the supported devices and never two with the same
// ID; its check box turns it off for later runs.
#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tunedeck {

class TTitleForm : public QDialog {
  Q_OBJECT

 public:
  explicit TTitleForm(QWidget* owner = nullptr);

  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QPushButton* Button1;  // OK: closes the notice
  QCheckBox* ShowSw;     // ticked: do not show the notice next time
};

// The last start-up step: when `start_msg` is true, shows the notice modally and returns the
// negation of its check box (closing it by its close box counts as OK); otherwise returns
// `start_msg` unchanged. The notice is destroyed in every case, also when showing it throws.
bool RunStartupNotice(QWidget* owner, bool start_msg);

}  // namespace tunedeck
