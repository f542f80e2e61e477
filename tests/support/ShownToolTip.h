#pragma once

#include <QString>
#include <QTextDocumentFragment>

// The text a tooltip shows: Qt renders a tooltip that looks like markup as rich text.
inline QString shownToolTip(const QString &toolTip)
{
    return Qt::mightBeRichText(toolTip) ? QTextDocumentFragment::fromHtml(toolTip).toPlainText() : toolTip;
}
