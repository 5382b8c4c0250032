#pragma once
// The pictures of the parameter panel's six glyph buttons, 24 x 16 on a transparent ground.
#include <QPixmap>

namespace tunedeck {

QPixmap ProgramGlyph();  // a computer with a green arrow pointing right
QPixmap ReadGlyph();     // a chip with a green arrow pointing left
QPixmap ResetGlyph();    // an exclamation mark in a speech bubble beside a chip
QPixmap OpenGlyph();     // an open yellow folder
QPixmap SaveGlyph();     // a red arrowhead pointing right beside a diskette
QPixmap ExitGlyph();     // a red no-entry sign

}  // namespace tunedeck
