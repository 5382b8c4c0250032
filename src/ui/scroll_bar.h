#pragma once
// TScrollBar: a horizontal scroll bar with a plain thumb that moves by 1 per arrow or trough
// click. Every position it is given is clamped into [Min, Max]. Two events:
//  - OnChange after the stored position has changed, whoever changed it; never when it stays.
//  - OnScroll for the user's actions only (mouse, keyboard, wheel), before the position moves:
//    the handler gets the action's code and the proposed position, and the bar then takes
//    whatever position the handler left. Each user action ends with an scEndScroll call once
//    the button or key is released. Positions the program sets never reach OnScroll.
#include <QScrollBar>
#include <functional>

namespace tunedeck {

enum TScrollCode : int {
  scLineUp,     // one step left (arrow)
  scLineDown,   // one step right (arrow)
  scPageUp,     // page left (trough)
  scPageDown,   // page right (trough)
  scPosition,   // thumb released
  scTrack,      // thumb dragged
  scTop,        // to Min
  scBottom,     // to Max
  scEndScroll,  // the action has ended
};

class TScrollBar : public QScrollBar {
  Q_OBJECT
 public:
  static constexpr int kDefaultWidth = 118;
  static constexpr int kDefaultHeight = 18;

  explicit TScrollBar(QWidget* parent = nullptr);

  int Min() const { return minimum(); }
  int Max() const { return maximum(); }
  int Position() const { return value(); }
  void SetMin(int value) { setMinimum(value); }
  void SetMax(int value) { setMaximum(value); }
  void SetRange(int min, int max) { setRange(min, max); }
  // Clamped into [Min, Max]; fires OnChange when the stored position changes.
  void SetPosition(int value) { setValue(value); }
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  std::function<void(TScrollBar* sender)> OnChange;
  std::function<void(TScrollBar* sender, TScrollCode code, int& pos)> OnScroll;

  // One user action, as a click, a key or a drag of the thumb to `thumb_pos` would make it
  // (scTrack and scPosition use `thumb_pos`; scEndScroll ends the action).
  void UserScroll(TScrollCode code, int thumb_pos = 0);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void HandleAction(int action);
  // Asks OnScroll about `code` with the slider position as the proposal, returns its answer.
  int AskScroll(TScrollCode code);
  // Moves the slider without starting another action.
  void PlaceSlider(int pos);
  void FireStandalone(TScrollCode code);
  void EndScroll();

  int tag_ = 0;
  bool action_open_ = false;  // a user action ran and its end has not been reported
};

}  // namespace tunedeck
