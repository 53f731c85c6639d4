// Alt keys for the captions of one window's buttons: each caption gets an
// underlined letter no other caption of the set has, so that Alt and that
// letter presses it. Captions are plain text: a "&" in them stays a "&".
#pragma once

#include <QString>
#include <QStringList>

// The captions with an "&" before the letter each answers to, in order: the
// first letter of a word where that is free, else any free letter or digit;
// a caption whose letters are all taken gets none. Letters in Taken (lower
// case) are left to others (a window's menus, its other controls).
QStringList WithMnemonics(const QStringList& Captions, const QString& Taken = QString());
// The letter Caption answers to with Alt ("&Save" -> 's'), or 0.
QChar MnemonicOf(const QString& Caption);
