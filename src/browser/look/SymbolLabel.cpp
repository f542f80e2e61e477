/*
 * Shows a symbol as a tinted pixmap of fixed size, built by Look::symbolPixmap.
 */
#include "browser/look/SymbolLabel.h"

#include "browser/look/Look.h"

SymbolLabel::SymbolLabel(const QString &symbol, int size, const QColor &tint, QWidget *parent)
    : QLabel(parent), m_size(size)
{
    setFixedSize(size, size);
    setSymbol(symbol, tint);
}

void SymbolLabel::setSymbol(const QString &symbol, const QColor &tint)
{
    m_symbol = symbol;
    setProperty(Look::symbolProperty, symbol);
    // The tint is not stored, so every call must pass it again.
    setPixmap(Look::symbolPixmap(symbol, m_size, tint, devicePixelRatioF()));
}
