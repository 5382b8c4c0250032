// The parameter file: the editor's values saved to and loaded from "Corvane" files.
#include <QFile>
#include <QFileInfo>
#include <string>

#include "app/form.h"
#include "app/msg_box.h"
#include "core/ini/ini_file.h"
#include "core/ini/parameter_file.h"

namespace tunedeck {

namespace {

std::string LocalPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// The dialog keeps the user's last choice, as the next proposal.
void Remember(FileDialogRequest& dialog, const FileDialogResult& chosen) {
  dialog.file_name = chosen.file_name;
  dialog.filter_index = chosen.filter_index;
}

}  // namespace

void TForm1::OpenBtnClick(QObject* /*sender*/) {
  // Taking the focus first lets the control that had it run its exit handling.
  OrlixPanel->setFocus(Qt::OtherFocusReason);
  const FileDialogResult chosen = Modal().FileDialog(this, OpenDialog1);
  if (!chosen.accepted) {
    return;
  }
  Remember(OpenDialog1, chosen);

  // A file that exists but cannot be read throws here, before any control has changed.
  const IniFile ini(LocalPath(chosen.file_name));
  // Each value goes straight into its control; the scroll bars clamp and show what they hold.
  for (const ParameterEntry& e : ReadParameterEntries(ini)) {
    switch (e.key) {
      case ParameterKey::STR1:
        STR1->SetPosition(e.value);
        break;
      case ParameterKey::SPD1:
        SPD1->SetPosition(e.value);
        break;
      case ParameterKey::STR2:
        STR2->SetPosition(e.value);
        break;
      case ParameterKey::SPD2:
        SPD2->SetPosition(e.value);
        break;
      case ParameterKey::STR3:
        STR3->SetPosition(e.value);
        break;
      case ParameterKey::SPD3:
        SPD3->SetPosition(e.value);
        break;
      case ParameterKey::PUNCH:
        PUNCH->SetPosition(e.value);
        break;
      case ParameterKey::DBAND:
        DBAND->SetPosition(e.value);
        break;
      case ParameterKey::DUMP:
        (e.value == 1 ? DUMP_1 : DUMP_2)->SetChecked(true);
        break;
      case ParameterKey::SAF:
        SAF->SetPosition(e.value);
        break;
      case ParameterKey::REVERSE:
        (e.value != 0 ? RCV_ON : RCV_OFF)->SetChecked(true);
        break;
      case ParameterKey::PWM:
        (e.value != 0 ? DPWM_ON : DPWM_OFF)->SetChecked(true);
        break;
      case ParameterKey::LIM_L:
        UPLIM->SetPosition(e.value);
        break;
      case ParameterKey::LIM_R:
        LWLIM->SetPosition(e.value);
        break;
    }
  }
}

void TForm1::SaveBtnClick(QObject* /*sender*/) {
  OrlixPanel->setFocus(Qt::OtherFocusReason);
  const FileDialogResult chosen = Modal().FileDialog(this, SaveDialog1);
  if (!chosen.accepted) {
    return;
  }
  Remember(SaveDialog1, chosen);
  if (chosen.filter_index == 1) {
    SaveDialog1.file_name =
        QFile::decodeName(QByteArray::fromStdString(WithVxpExtension(LocalPath(chosen.file_name))));
    // The dialog asked about the name as typed; a file of the new name would be replaced
    // without a word, so ask about it here.
    if (SaveDialog1.file_name != chosen.file_name && QFileInfo::exists(SaveDialog1.file_name)) {
      const QString question =
          tr("%1 は既に存在します。\n上書きしますか？").arg(SaveDialog1.file_name);
      if (MsgBox(2, 5, 0, 0, question) != mb::IDYES) {
        return;
      }
    }
  }

  // A file that exists but cannot be read throws here; that is not the place's fault.
  IniFile ini(LocalPath(SaveDialog1.file_name));
  if (!ini.TryUpdateFile()) {
    MsgBox(3, 2, 0, 0, tr("指定の場所には保存できません"));
    return;
  }
  WriteParameterFile(ini, EditorValues());
  // Written beside the target and renamed over it: a failure here leaves the old file whole.
  ini.UpdateFile();
}

}  // namespace tunedeck
