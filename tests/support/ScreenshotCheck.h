#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>

// What a saved picture must show before it counts: a picture with more than one colour in it
// (a blank or unpainted grab is one flat colour).
inline ::testing::AssertionResult showsSomething(const QImage &image)
{
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        return ::testing::AssertionFailure() << "the picture is empty";
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    const QRgb first = pixels.pixel(0, 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (row[x] != first)
                return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "the picture is one flat colour";
}

// The widget is shown, has a size and lies wholly inside its window.
inline ::testing::AssertionResult shownInsideItsWindow(const QWidget *widget)
{
    if (!widget->isVisible())
        return ::testing::AssertionFailure() << widget->metaObject()->className() << " is not visible";
    if (widget->width() <= 0 || widget->height() <= 0)
        return ::testing::AssertionFailure() << widget->metaObject()->className() << " has no size";
    const QWidget *window = widget->window();
    const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (!window->rect().contains(inWindow))
        return ::testing::AssertionFailure() << widget->metaObject()->className() << " lies outside its window";
    return ::testing::AssertionSuccess();
}

// Saves `image` as <screenshot folder>/<name> once it shows something.
inline void saveCheckedPicture(const QImage &image, const QString &name)
{
    ASSERT_TRUE(showsSomething(image)) << name.toStdString();
    const QDir folder(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    ASSERT_TRUE(image.save(folder.filePath(name))) << name.toStdString();
}

// Saves what `widget` shows, after pending layout requests have run (as they do before a real
// paint), once it is shown inside its window and shows something.
inline void saveCheckedScreenshot(QWidget *widget, const QString &name)
{
    QCoreApplication::processEvents();
    ASSERT_TRUE(shownInsideItsWindow(widget)) << name.toStdString();
    saveCheckedPicture(widget->grab().toImage(), name);
}
