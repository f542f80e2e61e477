#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

// Saves what a widget shows to <build>/screenshots/<name> for review. Pending layout requests run
// first, as they do before a real paint.
inline void saveScreenshot(QWidget *widget, const char *name)
{
    QCoreApplication::processEvents();
    const QString folder = QStringLiteral(TAMBERLYN_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + QLatin1String(name))) << name;
}
