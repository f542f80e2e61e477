#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

// A label that shows one named symbol (see Look::icon) at a pixel size, in one colour; the name
// is kept in the "symbol" property.
class SymbolLabel : public QLabel
{
    Q_OBJECT

public:
    SymbolLabel(const QString &symbol, int size, const QColor &tint, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol, const QColor &tint);

private:
    QString m_symbol;
    int m_size;
};
