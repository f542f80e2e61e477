#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class RemoteDesktopInputHandler;

// The remote-desktop canvas: draws the latest frame scaled to fit on black and turns local keys and
// pointer events into calls of a RemoteDesktopInputHandler, in desktop pixels. Knows nothing of the
// protocol behind it; the RDP and VNC desktop views both host one. GUI thread.
class RDPFramebufferView : public QWidget
{
    Q_OBJECT

public:
    explicit RDPFramebufferView(QWidget *parent = nullptr);
    ~RDPFramebufferView() override;

    // The receiver of all input; not owned. A handler that is also a QObject is forgotten when it
    // is destroyed; any other must outlive the canvas or be unset first.
    void setSessionManager(RemoteDesktopInputHandler *handler);
    RemoteDesktopInputHandler *sessionManager() const;

    // The frame to draw; call update() afterwards (the hosting view does).
    void setCurrentImage(const QImage &image) { m_currentImage = image; }
    const QImage &currentImage() const { return m_currentImage; }

    // Where the image is drawn, in widget coordinates: aspect fit and centred; the whole widget
    // without an image.
    virtual QRectF imageRect() const;
    // A widget position in desktop pixels: clamped to the image, so a point in a black bar moves
    // to the nearest edge, and the right and bottom edges give the desktop's width and height.
    // None without a handler or before the handler knows its desktop size.
    virtual std::optional<QPoint> remotePoint(const QPointF &position) const;

protected:
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // Right Option (AltGr) is a modifier of its own: layouts type characters with it.
    enum Modifier { shift, control, option, command, rightOption, modifierCount };

    void sendPointer(uint16_t flags, const QPointF &position);
    // True when the event was a modifier key (handled here, sent only on a change of its state).
    bool handleModifier(const QKeyEvent *event, bool isDown);
    void releaseEverything();

    RemoteDesktopInputHandler *m_handler = nullptr;
    // Set when the handler is a QObject: turns null when it is destroyed.
    QPointer<QObject> m_handlerObject;
    bool m_handlerIsObject = false;
    QImage m_currentImage;
    // Physical keys held per modifier (bit 0 left or synthetic, bit 1 right).
    unsigned m_modifierKeys[modifierCount] = {};
    // macOS codes of the other keys held, in press order, to release them when focus goes.
    std::vector<uint16_t> m_heldKeys;
};
