#pragma once
// TForm1: the main window. Its controls hold the parameter set; its methods are the start-up
// and shutdown, the port selection, the parameter editor, the bus transaction, the device
// operations and the parameter file. The definition is split by concern:
//   form_window.cpp   controls, layout, the parameter editor
//   form_startup.cpp  start-up, settings, port selection, shutdown
//   form_bus.cpp      the bus transaction and the parameter block
//   form_device.cpp   ID, read-back, READ, PROGRAM, RESET
//   form_live.cpp     MOVE, stretch, speed, FREE
//   form_offset.cpp   the offset row
//   form_file.cpp     the parameter file
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/bus_guard.h"
#include "core/device/block_io.h"
#include "core/device/device_bus.h"
#include "core/device/sequences.h"
#include "core/device/traffic_trace.h"
#include "core/protocol/frames.h"
#include "core/protocol/parameter_set.h"
#include "core/serial/comm_x.h"
#include "ui/buttons.h"
#include "ui/combo_box.h"
#include "ui/edit.h"
#include "ui/modal.h"
#include "ui/panel.h"
#include "ui/qt_owner_hook.h"
#include "ui/scroll_bar.h"
#include "ui/timer.h"

namespace tunedeck {

// The window's caption and the application's title.
inline constexpr const char* kAppTitle = "Tunedeck for Orlix2.0 V1.2";
inline constexpr const char* kVersionDate = "090520";

// Status words by language row (0 Japanese, 1 English); the port selection reads row 0.
inline constexpr const char* StatusWords[2][5] = {
    {" OK", " NG", "情報", "警告", " OFF"},
    {" OK", " NG", "Information", "Warining", " OFF"},
};

// The folder of the executable, with its trailing separator. Tests point it elsewhere with
// SetExecutableDir; an empty text restores the real one.
QString ExecutableDir();
void SetExecutableDir(const QString& dir);
// "Tunedeck.ini" in ExecutableDir() while that folder can be written (and is not the installed
// program folder), else in the user's config folder: see core/ini/settings_location.h.
QString SettingsFilePath();

// The FILE of "--trace FILE" or "--trace=FILE" (the last one given; empty when FILE is
// missing), or none.
std::optional<QString> TraceArgument(const QStringList& arguments);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // `arguments` are the command-line arguments after the program name.
  explicit TForm1(QStringList arguments = {}, QWidget* parent = nullptr);
  ~TForm1() override;

  // --- CommPanel: port and ID
  TPanel* CommPanel;
  TLabel* Label6;
  TComboBox* CommPort;
  TLabel* Label5;
  TButton* Button1;
  TComboBox* IdNumber;

  // --- MovePanel: live control
  TPanel* MovePanel;
  TLabel* Label7;
  TEdit* Move_E;
  TScrollBar* Move;
  TCheckBox* Free;
  TLabel* Label1;
  TEdit* Stretch_E;
  TScrollBar* Stretch;
  TLabel* Label2;
  TEdit* Speed_E;
  TScrollBar* Speed;

  // --- Panel4: the offset row; the offset is OFFSET_E's tag
  TPanel* Panel4;
  TLabel* Label43;
  TSpeedButton* OFFSET_DEC;
  TEdit* OFFSET_E;
  TSpeedButton* OFFSET_INC;

  // --- OrlixPanel: the parameter editor and the glyph buttons
  TPanel* OrlixPanel;
  TLabel *Label30, *Label31, *Label32, *Label33, *Label34, *Label35, *Label36, *Label37, *Label38,
      *Label39, *Label40, *Label3, *Label41, *Label42;
  TLabel *Label8, *Label9, *Label10;  // SET1, SET2, SET3
  TEdit *STR1_E, *SPD1_E, *STR2_E, *SPD2_E, *STR3_E, *SPD3_E, *PUNCH_E, *DBAND_E, *SAF_E, *UPLIM_E,
      *LWLIM_E;
  TScrollBar *STR1, *SPD1, *STR2, *SPD2, *STR3, *SPD3, *PUNCH, *DBAND, *SAF, *UPLIM, *LWLIM;
  TPanel* Panel1;  // damping
  TRadioButton *DUMP_1, *DUMP_2;
  TPanel* Panel2;  // reverse
  TRadioButton *RCV_ON, *RCV_OFF;
  TPanel* Panel3;  // PWM disable
  TRadioButton *DPWM_ON, *DPWM_OFF;
  TSpeedButton *PROGRAM_BTN, *READ_BTN, *RESET_BTN, *OpenBtn, *SaveBtn, *EXIT_BTN;

  TStatusBar* StatusBar1;

  // --- Components without a window
 private:
  std::shared_ptr<QtOwnerHook> hook_;  // before CommX1, which keeps a share of it

 public:
  TCommX CommX1;
  TTimer* Tch;
  FileDialogRequest OpenDialog1;
  FileDialogRequest SaveDialog1;

  bool FScrollBusy = false;
  bool FIdWrite = false;
  bool FStartMsg = true;

  // One device operation at a time: handlers that talk to the device run through Bus; a
  // transaction is refused unsent while another one waits (FInTransaction).
  BusGuard Bus;
  bool FInTransaction = false;

  // The status text: the text of the status bar's only panel. Setting it clears the hint.
  QString StatusText() const;
  void SetStatusText(const QString& text);
  // The status bar's tooltip: why the last NG failed, and a snapshot that could not be saved.
  QString StatusHint() const;
  // A status word that ends an operation, with its hint; a snapshot failure of this operation
  // is added to the hint.
  void ShowOutcome(const QString& word, const QString& hint = QString());
  // The hint for the last exchange that failed on the line (empty when the line did its part).
  QString LineHint() const;

  // Every exchange of the window goes through this bus on CommX1, traced when "--trace FILE"
  // was given. Its port label is the device path the open port resolved to, or "COMn".
  DeviceBus& Device();
  // The hook run before each block write: the block it replaces is kept as a snapshot; a
  // snapshot that cannot be saved is reported (stderr, the hint) and the write goes on.
  BlockWriteHook SnapshotHook();

  // --- Parameter editor
  void LoadDefaults();
  void RefreshEdits();
  void ScrollChange(QObject* sender);
  void KeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);
  // Exit of the eleven parameter edit boxes: the typed text is taken as Enter takes it, so the
  // box never shows a value that PROGRAM or Save would not use.
  void EditExit(QObject* sender);
  // The partners of the binding table; nullptr for a tag outside it.
  TScrollBar* BoundScrollBar(int tag) const;
  TEdit* BoundEdit(int tag) const;
  // The parameter set as the controls hold it (the offset from OFFSET_E's tag).
  ParameterValues EditorValues() const;
  // Puts `values` into the controls: scroll bars (each clamps), radio pairs and, when
  // `with_offset`, the offset. Edit boxes follow through the change events.
  void SetEditorValues(const ParameterValues& values, bool with_offset);
  // The offset: OFFSET_E's tag, shown as its text.
  int Offset() const { return OFFSET_E->Tag(); }
  void SetOffset(int value);

  // --- Start-up, settings, port selection, shutdown
  void FormCreate(QObject* sender);
  // "--trace FILE" (or "--trace=FILE") among the arguments: every exchange is appended to
  // FILE. A file that cannot be opened is reported on stderr; the window starts without it.
  void OpenTrace();
  void LoadSettings();
  void SaveSettings();
  void CommPortCloseUp(QObject* sender);
  // The open port's line has gone (unplugged adapter): FREE unticked, port closed, "COMn NG".
  void PortLost();
  void EXIT_BTNClick(QObject* sender);
  void FormCloseQuery(QObject* sender, bool& can_close);
  // Where port numbers lead: "Ports" of the settings file, else the serial devices present.
  PortResolver SettingsPortResolver() const;
  // The device path of every port entry as its tooltip.
  void RefreshPortHints();

  // --- Bus transaction and parameter block
  void BusTransfer(Frame& frame, int n, Reply& reply);
  std::uint8_t CommandHeader(std::uint8_t cls);
  // The block read and block write transactions for the ID list entry `index`: the device's
  // block, or nothing when the reply came back short; true when the write got its full reply.
  std::optional<ParameterBlock> ReadBlock(int index);
  bool WriteBlock(int index, const ParameterBlock& block);
  void DecodeParameterBlock(const ParameterBlock& block);
  void EncodeParameterBlock(ParameterBlock& block);

  // --- Device ID and read-back; READ, PROGRAM, RESET
  bool CheckId();
  bool ReadStretch();
  bool ReadSpeed();
  bool ReadPosition();
  bool ReadParameters();
  bool SyncDevice();
  // After a detection that found more than one servo: the status names them ("3 servos answer
  // (1, 4, 9)") with `advice` as the hint (by default: choose an ID in the list); two devices on
  // one ID show `word` with a hint that says so. False when the detection found no such thing.
  bool ShowServosAnswering(const QString& word, const QString& advice = QString());
  // SyncDevice, then "ID OK"; else the servos that answer, "READ NG" when only the block did not
  // read alike twice, or "ID NG", each with the reason as the hint.
  void ShowSyncOutcome();
  void IdNumberCloseUp(QObject* sender);
  void Button1Click(QObject* sender);
  void READ_BTNClick(QObject* sender);
  void PROGRAM_BTNClick(QObject* sender);
  void RESET_BTNClick(QObject* sender);

  // --- Live control
  void MoveScrollScroll(QObject* sender, TScrollCode scroll_code, int& scroll_pos);
  void StretchScroll(QObject* sender, TScrollCode scroll_code, int& scroll_pos);
  void SpeedScroll(QObject* sender, TScrollCode scroll_code, int& scroll_pos);
  void SendPosition();
  void WriteStretch();
  void WriteSpeed();
  void Move_EKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);
  void Stretch_EKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);
  void Speed_EKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift);
  // Exit of the live edit boxes: nothing is sent; the box shows the value in force again.
  void Move_EExit(QObject* sender);
  void Stretch_EExit(QObject* sender);
  void Speed_EExit(QObject* sender);
  void FreeClick(QObject* sender);
  void TchTimer(QObject* sender);

  // --- Offset
  void OFFSET_BTNClick(QObject* sender);
  bool WriteOffset(int value);
  // "PROGRAM OK" or "PROGRAM NG" after an offset write, with `hint` when NG.
  void ShowOffsetOutcome(bool ok, const QString& hint);
  void OFFSET_EKeyPress(QObject* sender, char& key);
  void OFFSET_EExit(QObject* sender);

  // --- Parameter file
  void OpenBtnClick(QObject* sender);
  void SaveBtnClick(QObject* sender);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Binding {
    int tag;
    TEdit* edit;
    TScrollBar* bar;
  };

  void BuildCommPanel();
  void BuildMovePanel();
  void BuildOffsetPanel();
  void BuildOrlixPanel();
  void ConnectEvents();
  TLabel* AddLabel(QWidget* parent, int left, int top, const QString& caption);
  TEdit* AddEdit(QWidget* parent, int left, int top, int width, const QString& text, int tag);
  TScrollBar* AddScrollBar(QWidget* parent, int left, int top, int min, int max, int position,
                           int tag);
  TRadioButton* AddRadio(QWidget* parent, int left, int top, int width, const QString& caption);
  TSpeedButton* AddSpeedButton(QWidget* parent, int left, int top, int width);

  // Selects the ID entry the user chose for a command that was held.
  void KeepChosenId(int chosen);
  // CheckId's detection. A clean ID read chooses the ID it names, to be confirmed by the first
  // read addressed to it (ConfirmedReadBack); an ID read that looks like several answers met on
  // the line, or noise, is settled by the census.
  bool DetectServo();
  // The census: one servo answers, and its ID is chosen; otherwise none is, and several servos
  // are kept for ShowServosAnswering.
  bool CensusServo();
  // `read` (the first read-back after CheckId). An ID the ID read named that gives no answer at
  // all may be several servos' answers met on the line: the census tells, and a lone servo found
  // under another ID is read back under it.
  bool ConfirmedReadBack(bool (TForm1::*read)());
  // The hint for a block write that did not end verified; `before` is the line's hint from just
  // after the write (or the read it was built on).
  QString BlockWriteHint(const BlockWriteEnding& end, const QString& before) const;
  // Takes the typed text of a parameter edit box into its scroll bar (Enter and exit).
  void TakeEditText(TEdit* edit);
  // Notes that a device operation (a decode, RESET) has just replaced the editor's values.
  void NoteEditorReplaced();

  // Puts a new bus on CommX1 under `port`, keeping the trace.
  void ResetDevice(const std::string& port);

  QStringList arguments_;
  std::unique_ptr<TrafficTrace> trace_;
  std::unique_ptr<DeviceBus> device_;
  Frame last_frame_;          // the frame of the last exchange sent
  QString snapshot_failure_;  // why the current operation's snapshot was not saved
  // The editor as the last device operation left it, and a count of such replacements: a
  // PROGRAM held behind them puts back what the user saw at its click where they changed it.
  ParameterValues replaced_view_;
  unsigned replaced_count_ = 0;
  std::array<Binding, 11> bindings_{};
  // The last ReadParameters: why it failed (kNoAnswer: nobody answered; kUnstable: two reads did
  // not agree).
  BlockReadResult last_block_read_ = BlockReadResult::kNoAnswer;
  // The ID read named the chosen ID, and no read addressed to it has answered yet.
  bool id_unconfirmed_ = false;
  // What the last detection's census found when more than one servo answered.
  std::vector<std::int32_t> servos_answering_;
  bool shared_id_ = false;
  bool shut_down_ = false;  // the shutdown sequence has run since the window was last shown
};

}  // namespace tunedeck
