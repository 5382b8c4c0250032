#pragma once
// TComboBox: a drop-down list that takes no typed text. OnCloseUp fires each time the open list
// closes, whether or not the choice changed, once the choice has been taken (from the event
// loop, right after the event that closed the list); OnDropDown just before the list opens.
#include <QComboBox>
#include <functional>

namespace tunedeck {

class TComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TComboBox(QWidget* parent = nullptr);

  int ItemIndex() const { return currentIndex(); }
  // -1 (or any index outside the list) leaves no entry selected.
  void SetItemIndex(int index);
  // Rows shown while the list is open.
  void SetDropDownCount(int rows) { setMaxVisibleItems(rows); }

  std::function<void(TComboBox* sender)> OnCloseUp;
  std::function<void(TComboBox* sender)> OnDropDown;

  // A close of the list as the user makes it, without a real popup: the entry `index` is chosen
  // (unless it is kKeepIndex), then OnCloseUp fires.
  static constexpr int kKeepIndex = -2;
  void UserCloseUp(int index = kKeepIndex);

  void showPopup() override;
  void hidePopup() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void NoteClosed();
  void FireCloseUp();

  QWidget* popup_ = nullptr;
  bool popup_open_ = false;
};

}  // namespace tunedeck
