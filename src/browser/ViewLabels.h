#pragma once

#include "browser/look/Look.h"

#include <QColor>
#include <QString>

class QLabel;

// Small builders for the labels the detail panes and sheets are made of.
namespace ViewLabels {

// A label in a text style and foreground grade.
QLabel *text(const QString &text, Look::TextStyle style, Look::Shade shade = Look::Shade::primary);
// A label in a text style and colour.
QLabel *coloured(const QString &text, Look::TextStyle style, const QColor &colour);
// Sets a label's text colour.
void setColour(QLabel *label, const QColor &colour);

} // namespace ViewLabels
