/*
 * Turns a Japanese diagnosis hint into text for the window's current language, using the Japanese
 * wording itself as the lookup key. The table only feeds the translation tools; at run time the
 * lookup goes by context and text and never reads it.
 */
#include "app/finding_hints.h"

#include <QCoreApplication>

namespace tunedeck {

namespace {

// Must stay identical to the context literal in the table entries: a translation is found only
// under the same context and source text, so a mismatch would leave the hints in Japanese.
constexpr const char* kContext = "tunedeck::Diagnosis";

// The hints as the diagnosis words them, listed here so that the translation tools find them;
// a hint changed there without its translation shows as untranslated (the tests catch it).
[[maybe_unused]] constexpr const char* kHints[] = {
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "ポートが見つかりません（USBアダプタの接続を確認）"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis",
                      "ポートを開く権限がありません（グループに参加して再ログイン）"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "ポートは他のプログラムが使用中です"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "他のプログラムもポートを開いています"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "brlttyがUSBアダプタを奪っています（brlttyを削除）"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "シリアルポートではありません"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "ポートを開けません（アダプタを挿し直す）"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis",
                      "エコーなし：アダプタ・TX/RX配線・半二重回路を確認（サーボ以前）"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "エコーのみで応答なし：サーボの電源・ケーブルを確認"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "エコーが送信と違います：通信設定の違いかノイズ"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "応答が足りません：同じIDの機器が2台かノイズ"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "応答が長すぎます：同じIDの機器が2台かノイズ"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "応答が乱れています：同じIDの機器が2台かノイズ"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "ポートのエラー（アダプタが外れた可能性）"),
    QT_TRANSLATE_NOOP(
        "tunedeck::Diagnosis",
        "通信中に回線エラー（パリティ／フレーミング）：通信設定の違い、長いケーブルかノイズ"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "機器は応答しました"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "複数のサーボが応答しました"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "同じIDの機器が2台あるようです"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "通信に時間がかかっています"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "USBアダプタの遅延タイマーが長すぎます"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "USBアダプタの低遅延モードがオフです"),
    QT_TRANSLATE_NOOP("tunedeck::Diagnosis", "機器の応答が遅すぎます（タイムアウトを延ばす）"),
};

}  // namespace

QString TranslatedHint(const std::string& hint_ja) {
  // No failure on the line gives an empty hint; UnsoundReadHint tests for that with isEmpty() and
  // puts the garbled-answer hint in its place.
  if (hint_ja.empty()) {
    return QString();
  }
  // Without a matching translation Qt returns the source text, decoded as UTF-8, so the user still
  // sees the Japanese hint.
  return QCoreApplication::translate(kContext, hint_ja.c_str());
}

}  // namespace tunedeck
