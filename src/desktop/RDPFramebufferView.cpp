/*
 * Shows the remote desktop image scaled to fit, with black bars, and turns Qt mouse, wheel and key
 * events into calls on a RemoteDesktopInputHandler. Positions are mapped through the letterboxed
 * image rectangle to desktop coordinates. Keys become MacKeyCode values, and each modifier is
 * tracked per side so that the handler sees one press and one release. Held keys are recorded so
 * that losing focus releases them.
 */
#include "desktop/RDPFramebufferView.h"

#include "platform/MacKeyCode.h"
#include "platform/RemoteDesktopInputHandler.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace {

// Clamped so that the rotation fits the eight bits packed into the wheel flags.
constexpr int wheelRotationMin = -256;
constexpr int wheelRotationMax = 255;
constexpr double coordinateMax = 65535;

// The modifier and the side of a key event, from its X11 key code or, without one, its Qt key.
struct ModifierKey {
    // A modifier of -1 means the key is not a modifier; sideBit is 1 for the left or only key and
    // 2 for the right one.
    int modifier = -1;
    unsigned sideBit = 1;
};

ModifierKey modifierKey(const QKeyEvent *event, int shift, int control, int option, int command, int rightOption)
{
    // A non-zero scan code decides alone: codes not listed here are never modifiers, whatever
    // their Qt key. Only a zero code falls through to the Qt key.
    switch (event->nativeScanCode()) {
    case 50: return {shift, 1};
    case 62: return {shift, 2};
    case 37: return {control, 1};
    case 105: return {control, 2};
    case 64: return {option, 1};
    case 108: return {rightOption, 1};
    case 133: return {command, 1};
    case 134: return {command, 2};
    case 0: break;
    default: return {};
    }
    switch (event->key()) {
    case Qt::Key_Shift: return {shift, 1};
    case Qt::Key_Control: return {control, 1};
    case Qt::Key_Alt: return {option, 1};
    case Qt::Key_AltGr: return {rightOption, 1};
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return {command, 1};
    case Qt::Key_Super_R: return {command, 2};
    default: return {};
    }
}

// Uses the native scan code when there is one; otherwise maps the Qt key, with the keypad modifier
// telling keypad keys apart.
std::optional<uint16_t> macKeyCode(const QKeyEvent *event)
{
    if (event->nativeScanCode() != 0)
        return MacKeyCode::fromNativeKeyCode(event->nativeScanCode());
    return MacKeyCode::fromQtKey(event->key(), event->modifiers().testFlag(Qt::KeypadModifier));
}

// Indexed by modifier number, so the order must match the indices that handleModifier uses for
// m_modifierKeys.
constexpr uint16_t modifierCodes[] = {MacKeyCode::Shift, MacKeyCode::Control, MacKeyCode::Option,
                                      MacKeyCode::Command, MacKeyCode::RightOption};

// The keysym that the user's own layout made of the key: on X11 and Wayland the event's native
// virtual key. 0 elsewhere (other platforms, synthetic events).
uint32_t localKeysym(const QKeyEvent *event)
{
    static const bool nativeKeysyms = QGuiApplication::platformName() == QLatin1String("xcb")
                                      || QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return nativeKeysyms ? event->nativeVirtualKey() : 0;
}

} // namespace

RDPFramebufferView::RDPFramebufferView(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

RDPFramebufferView::~RDPFramebufferView() = default;

// m_handlerIsObject records whether the handler is a QObject; sessionManager then returns the raw
// pointer only while m_handlerObject is non-null.
void RDPFramebufferView::setSessionManager(RemoteDesktopInputHandler *handler)
{
    m_handler = handler;
    m_handlerObject = dynamic_cast<QObject *>(handler);
    m_handlerIsObject = m_handlerObject != nullptr;
}

RemoteDesktopInputHandler *RDPFramebufferView::sessionManager() const
{
    if (m_handlerIsObject && !m_handlerObject)
        return nullptr;
    return m_handler;
}

QRectF RDPFramebufferView::imageRect() const
{
    const QRectF bounds = rect();
    if (m_currentImage.isNull())
        return bounds;
    const double width = bounds.width();
    const double height = bounds.height();
    const double aspect = double(m_currentImage.width()) / m_currentImage.height();
    // Image wider than the widget: full width with bars above and below. Example: an 800 × 600
    // widget and a 1600 × 900 image (aspect 1.78 > 1.33) give 800 × 450 at y = 75. Otherwise the
    // image takes the full height with bars at the sides.
    if (height > 0 && aspect > width / height)
        return QRectF(0, (height - width / aspect) / 2, width, width / aspect);
    return QRectF((width - aspect * height) / 2, 0, aspect * height, height);
}

std::optional<QPoint> RDPFramebufferView::remotePoint(const QPointF &position) const
{
    const RemoteDesktopInputHandler *handler = sessionManager();
    if (!handler)
        return std::nullopt;
    const int desktopWidth = handler->desktopWidth();
    const int desktopHeight = handler->desktopHeight();
    if (desktopWidth <= 0 || desktopHeight <= 0)
        return std::nullopt;
    const QRectF r = imageRect();
    // Points on the bars clamp to the nearest image edge. Example: x = 400 in a rectangle at left
    // 0 and width 800, on a 1920-wide desktop, gives 0.5 × 1920 = 960.
    const double fx = r.width() > 0 ? std::clamp((position.x() - r.left()) / r.width(), 0.0, 1.0) : 0;
    const double fy = r.height() > 0 ? std::clamp((position.y() - r.top()) / r.height(), 0.0, 1.0) : 0;
    return QPoint(int(std::min(fx * desktopWidth, coordinateMax)),
                  int(std::min(fy * desktopHeight, coordinateMax)));
}

bool RDPFramebufferView::event(QEvent *event)
{
    // Every key goes to the remote desktop while the canvas has focus, window shortcuts included,
    // except Ctrl+Shift+N, W, Q and L, which stay the window's (new window, close tab, quit, logs).
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Only these four modifiers are compared, so a keypad flag does not spoil the match.
        const auto held = key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
        const bool windowKey = held == (Qt::ControlModifier | Qt::ShiftModifier)
                               && (key->key() == Qt::Key_N || key->key() == Qt::Key_W || key->key() == Qt::Key_Q
                                   || key->key() == Qt::Key_L);
        if (windowKey)
            return QWidget::event(event);
        // Accepting the override makes Qt deliver the key to keyPressEvent instead of firing the
        // shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool RDPFramebufferView::focusNextPrevChild(bool)
{
    return false; // Tab is a key of the remote desktop
}

void RDPFramebufferView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_currentImage.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    const QRectF target = imageRect();
    // With WA_OpaquePaintEvent no background is painted for the widget, so the bars must be filled
    // here.
    if (target != QRectF(rect()))
        painter.fillRect(rect(), Qt::black);
    // At exactly the image's size it is drawn unscaled; otherwise it is scaled smoothly into the
    // target.
    if (target.size() == QSizeF(m_currentImage.size())) {
        painter.drawImage(target.topLeft(), m_currentImage);
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_currentImage);
}

void RDPFramebufferView::sendPointer(uint16_t flags, const QPointF &position)
{
    const auto point = remotePoint(position);
    if (point)
        sessionManager()->sendMouseEvent(flags, uint16_t(point->x()), uint16_t(point->y()));
}

void RDPFramebufferView::mousePressEvent(QMouseEvent *event)
{
    // A click gives keyboard focus, so later keys go to the remote desktop.
    setFocus(Qt::MouseFocusReason);
    // Down plus a button flag is a press; the same button flag without Down is its release. Other
    // buttons are left to QWidget.
    switch (event->button()) {
    case Qt::LeftButton:
        sendPointer(PointerFlags::Down | PointerFlags::Button1, event->position());
        break;
    case Qt::RightButton:
        sendPointer(PointerFlags::Down | PointerFlags::Button2, event->position());
        break;
    default:
        QWidget::mousePressEvent(event);
    }
}

void RDPFramebufferView::mouseReleaseEvent(QMouseEvent *event)
{
    switch (event->button()) {
    case Qt::LeftButton:
        sendPointer(PointerFlags::Button1, event->position());
        break;
    case Qt::RightButton:
        sendPointer(PointerFlags::Button2, event->position());
        break;
    default:
        QWidget::mouseReleaseEvent(event);
    }
}

void RDPFramebufferView::mouseMoveEvent(QMouseEvent *event)
{
    // Plain moves and left drags; drags with only other buttons held are not sent.
    const Qt::MouseButtons buttons = event->buttons();
    if (buttons == Qt::NoButton || buttons.testFlag(Qt::LeftButton))
        sendPointer(PointerFlags::Move, event->position());
    else
        QWidget::mouseMoveEvent(event);
}

void RDPFramebufferView::wheelEvent(QWheelEvent *event)
{
    // Accepted even when nothing is sent, so the wheel never scrolls a parent widget.
    event->accept();
    const auto point = remotePoint(event->position());
    // angleDelta() is already in 1/120 steps; positive is away from the user.
    const int delta = std::clamp(event->angleDelta().y(), wheelRotationMin, wheelRotationMax);
    if (!point || delta == 0)
        return;
    // Positive rotation goes in unchanged; negative rotation sets WheelNegative and keeps the low
    // byte of the two's-complement value, so -120 becomes 136.
    const uint16_t flags = delta > 0
        ? uint16_t(PointerFlags::Wheel | delta)
        : uint16_t(PointerFlags::Wheel | PointerFlags::WheelNegative | (delta & 0xFF));
    sessionManager()->sendMouseEvent(flags, uint16_t(point->x()), uint16_t(point->y()));
}

// Returns true for any modifier key, sent or not. The remote side is told only when the mask goes
// from empty to non-empty or back: left Shift down (1) sends down, right Shift down (3) sends
// nothing, left up (2) sends nothing, right up (0) sends up.
bool RDPFramebufferView::handleModifier(const QKeyEvent *event, bool isDown)
{
    const ModifierKey key = modifierKey(event, shift, control, option, command, rightOption);
    if (key.modifier < 0)
        return false;
    unsigned &held = m_modifierKeys[key.modifier];
    const bool wasDown = held != 0;
    held = isDown ? held | key.sideBit : held & ~key.sideBit;
    const bool nowDown = held != 0;
    RemoteDesktopInputHandler *handler = sessionManager();
    if (handler && wasDown != nowDown)
        handler->sendLocalKeyEvent(modifierCodes[key.modifier], localKeysym(event), nowDown);
    return true;
}

void RDPFramebufferView::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (handleModifier(event, true))
        return;
    const auto code = macKeyCode(event);
    // Keys without a MacKeyCode, and Caps Lock, are swallowed without reaching the handler.
    if (!code || *code == MacKeyCode::CapsLock)
        return;
    // Each key is recorded only once, so releaseEverything sends one release per key.
    if (std::find(m_heldKeys.begin(), m_heldKeys.end(), *code) == m_heldKeys.end())
        m_heldKeys.push_back(*code);
    if (RemoteDesktopInputHandler *handler = sessionManager())
        handler->sendLocalKeyEvent(*code, localKeysym(event), true);
}

void RDPFramebufferView::keyReleaseEvent(QKeyEvent *event)
{
    event->accept();
    // X11 repeats a held key as release-press pairs: only the presses go on, so the remote side
    // sees down, down, ..., up.
    if (event->isAutoRepeat())
        return;
    if (handleModifier(event, false))
        return;
    const auto code = macKeyCode(event);
    if (!code || *code == MacKeyCode::CapsLock)
        return;
    std::erase(m_heldKeys, *code);
    if (RemoteDesktopInputHandler *handler = sessionManager())
        handler->sendLocalKeyEvent(*code, localKeysym(event), false);
}

void RDPFramebufferView::focusOutEvent(QFocusEvent *event)
{
    releaseEverything();
    QWidget::focusOutEvent(event);
}

void RDPFramebufferView::releaseEverything()
{
    // Keys still down when focus goes would stay down on the remote side: release them.
    RemoteDesktopInputHandler *handler = sessionManager();
    // The list is taken and cleared first; the releases go out newest first, the reverse of the
    // press order.
    const std::vector<uint16_t> held = std::exchange(m_heldKeys, {});
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (handler)
            handler->sendKeyEvent(*it, false);
    }
    for (int modifier = 0; modifier < modifierCount; ++modifier) {
        // Each modifier with any side still down gets one release, and its mask is reset to 0.
        if (std::exchange(m_modifierKeys[modifier], 0u) != 0 && handler)
            handler->sendKeyEvent(modifierCodes[modifier], false);
    }
}
