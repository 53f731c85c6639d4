#include "base/controls/unitMnemonics.h"

#include <vector>

QChar MnemonicOf(const QString& Caption) {
    for (qsizetype i = 0; i + 1 < Caption.size(); ++i) {
        if (Caption[i] != u'&') continue;
        if (Caption[i + 1] == u'&') {
            ++i;
            continue;
        }
        return Caption[i + 1].toLower();
    }
    return QChar();
}

QStringList WithMnemonics(const QStringList& Captions, const QString& Taken) {
    QString used = Taken.toLower();
    std::vector<qsizetype> chosen(size_t(Captions.size()), -1);
    // A caption that names its own key ("&Retry") keeps it, and no other
    // button takes that letter.
    std::vector<bool> own(size_t(Captions.size()), false);
    for (qsizetype n = 0; n < Captions.size(); ++n) {
        const QChar m = MnemonicOf(Captions[n]);
        if (!m.isLetterOrNumber()) continue;
        own[size_t(n)] = true;
        used += m;
    }
    auto free = [&](QChar c) { return c.isLetterOrNumber() && !used.contains(c.toLower()); };
    // Word starts first, for every caption, so that "Yes" and "Yes to All"
    // both get an initial where they can; then any letter.
    for (const bool wordStart : {true, false})
        for (qsizetype n = 0; n < Captions.size(); ++n) {
            if (own[size_t(n)] || chosen[size_t(n)] >= 0) continue;
            const QString& c = Captions[n];
            for (qsizetype i = 0; i < c.size(); ++i) {
                const bool start = i == 0 || !c[i - 1].isLetterOrNumber();
                if ((wordStart && !start) || !free(c[i])) continue;
                chosen[size_t(n)] = i;
                used += c[i].toLower();
                break;
            }
        }
    QStringList out;
    for (qsizetype n = 0; n < Captions.size(); ++n) {
        const QString& c = Captions[n];
        if (own[size_t(n)]) {
            out << c;
            continue;
        }
        QString text;
        for (qsizetype i = 0; i < c.size(); ++i) {
            if (i == chosen[size_t(n)]) text += u'&';
            text += c[i];
            if (c[i] == u'&') text += u'&';
        }
        out << text;
    }
    return out;
}
