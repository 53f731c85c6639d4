// What the tests of pages in the embedded browser share.
#pragma once

#include <QPoint>
#include <QString>
#include <QVariant>

#include "base/browser/unitEmbeddedBrowser.h"

namespace qtsupport {

// Where the element with this id has its middle, in the view's coordinates;
// (-1, -1) while the page has no such element.
inline QPoint ElementCentre(TEmbeddedBrowser* b, const QString& id) {
    QVariant v;
    b->RunScript(QString("(function(){var e=document.getElementById('%1');if(!e)return null;"
                         "var r=e.getBoundingClientRect();"
                         "return [r.left+r.width/2, r.top+r.height/2];})()")
                     .arg(id),
                 &v);
    const auto list = v.toList();
    return list.size() == 2 ? QPoint(list[0].toInt(), list[1].toInt()) : QPoint(-1, -1);
}

}  // namespace qtsupport
