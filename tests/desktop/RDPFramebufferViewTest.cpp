// The remote-desktop canvas with a recording handler: geometry, pointer flags, wheel, keys and
// focus, driven by Qt events as the platform delivers them.

#include "desktop/RecordingInputHandler.h"

#include "desktop/RDPFramebufferView.h"
#include "platform/MacKeyCode.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

using Call = RecordingInputHandler::Call;
using Calls = std::vector<Call>;

namespace {

// Aliases for the recorder's static builders, so expected calls read as key(code, down) and
// mouse(flags, x, y).
constexpr auto key = RecordingInputHandler::key;
constexpr auto mouse = RecordingInputHandler::mouse;

// A solid frame of the given size, filled so its pixels are defined; only its size matters to the
// canvas geometry.
QImage frame(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(0x33, 0x66, 0xCC));
    return image;
}

class CanvasTest : public ::testing::Test
{
protected:
    // A 1000x1000 widget with a 1920x1080 frame, the same as the recorder's default desktop size,
    // so widget point (500, 500) is remote (960, 540) in the pointer tests.
    CanvasTest()
    {
        canvas.resize(1000, 1000);
        canvas.setSessionManager(&handler);
        canvas.setCurrentImage(frame(1920, 1080));
    }

    void mouseEvent(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // The global position is mapped from the local one so both coordinates of the event agree
        // with the widget.
        QMouseEvent event(type, at, canvas.mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &event);
    }

    void wheel(int angleDeltaY, QPointF at = {500, 500})
    {
        // Only the angle delta is set and the pixel delta is empty, so the canvas's wheel result
        // comes from the angle alone.
        QWheelEvent event(at, canvas.mapToGlobal(at), QPoint(), QPoint(0, angleDeltaY), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&canvas, &event);
    }

    // A key event as X11 delivers it: with its X11 key code (0: a synthetic event).
    void keyEvent(QEvent::Type type, quint32 nativeCode, int qtKey = 0, bool autoRepeat = false,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The X11 code goes in the native scan code slot and no text is attached, so the canvas
        // has only the code, or for 0 the Qt key, to go by.
        QKeyEvent event(type, qtKey, modifiers, nativeCode, 0, 0, QString(), autoRepeat);
        QApplication::sendEvent(&canvas, &event);
    }

    // Declared before the canvas so it is destroyed after it, since the canvas holds a pointer to
    // it until then.
    RecordingInputHandler handler;
    RDPFramebufferView canvas;
};

} // namespace

TEST_F(CanvasTest, AspectFitGeometryAndRemotePoints)
{
    // Aspect fit: 1920x1080 scaled to the 1000 width is 1000x562.5, centred vertically with (1000
    // - 562.5) / 2 = 218.75 above and below.
    EXPECT_EQ(canvas.imageRect(), QRectF(0, 218.75, 1000, 562.5));

    struct Case {
        QPointF at;
        QPoint remote;
    };
    const Case cases[] = {
        {{0, 218.75}, {0, 0}},          // top-left of the image
        {{500, 100}, {960, 0}},         // black bar above: top edge
        {{500, 900}, {960, 1080}},      // black bar below: bottom edge, the height itself
        {{1000, 500}, {1920, 540}},     // right edge: the width itself
        {{-5, 1200}, {0, 1080}},        // outside the widget
        {{250, 500}, {480, 540}},
    };
    // Points map linearly and clamp to the inclusive range 0..width and 0..height; for (250, 500):
    // x = 250 / 1000 * 1920 = 480, y = (500 - 218.75) / 562.5 * 1080 = 540.
    for (const Case &c : cases)
        EXPECT_EQ(canvas.remotePoint(c.at), c.remote) << c.at.x() << "," << c.at.y();

    // A tall frame fills the height and is centred; no frame: the whole widget.
    canvas.setCurrentImage(frame(500, 1000));
    // 500x1000 in 1000x500 scales by 0.5 to 250x500, leaving (1000 - 250) / 2 = 375 on each side.
    canvas.resize(1000, 500);
    EXPECT_EQ(canvas.imageRect(), QRectF(375, 0, 250, 500));
    canvas.setCurrentImage(QImage());
    EXPECT_EQ(canvas.imageRect(), QRectF(0, 0, 1000, 500));
}

TEST_F(CanvasTest, PointerFlags)
{
    const QPointF at(500, 500);
    struct Case {
        const char *name;
        std::function<void()> act;
        Calls expected;
    };
    // Each press carries its release's flags plus 0x8000; a move carries 0x0800 with or without
    // the left button held, a right drag sends nothing, and the middle button sends nothing at
    // all.
    const Case cases[] = {
        {"left click",
         [&] {
             mouseEvent(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
             mouseEvent(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
         },
         {mouse(0x9000, 960, 540), mouse(0x1000, 960, 540)}},
        {"right click",
         [&] {
             mouseEvent(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
             mouseEvent(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
         },
         {mouse(0xA000, 960, 540), mouse(0x2000, 960, 540)}},
        {"move", [&] { mouseEvent(QEvent::MouseMove, {0, 218.75}, Qt::NoButton, Qt::NoButton); },
         {mouse(0x0800, 0, 0)}},
        {"left drag", [&] { mouseEvent(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); },
         {mouse(0x0800, 960, 540)}},
        {"right drag", [&] { mouseEvent(QEvent::MouseMove, at, Qt::NoButton, Qt::RightButton); }, {}},
        {"middle button",
         [&] {
             mouseEvent(QEvent::MouseButtonPress, at, Qt::MiddleButton, Qt::MiddleButton);
             mouseEvent(QEvent::MouseMove, at, Qt::NoButton, Qt::MiddleButton);
             mouseEvent(QEvent::MouseButtonRelease, at, Qt::MiddleButton, Qt::NoButton);
         },
         {}},
    };
    // Calls are cleared per case, so each expectation holds only what that case's events produced.
    for (const Case &c : cases) {
        handler.calls.clear();
        c.act();
        EXPECT_EQ(handler.calls, c.expected) << c.name;
    }
}

TEST_F(CanvasTest, WheelRotation)
{
    // The low byte carries the step under 0x0200: 120 gives 0x78 and 360 saturates at 0xFF; a
    // negative delta adds 0x0100 with 256 minus the step, so -120 gives 0x88 and -360, saturating
    // at -256, gives 0x0300. A zero delta sends nothing.
    const std::pair<int, Calls> cases[] = {
        {120, {mouse(0x0278, 960, 540)}},  {-120, {mouse(0x0388, 960, 540)}},
        {360, {mouse(0x02FF, 960, 540)}},  {-360, {mouse(0x0300, 960, 540)}},
        {1, {mouse(0x0201, 960, 540)}},    {0, {}},
    };
    for (const auto &[delta, expected] : cases) {
        handler.calls.clear();
        wheel(delta);
        EXPECT_EQ(handler.calls, expected) << "delta " << delta;
    }
}

TEST_F(CanvasTest, BeforeTheFirstFramePointerEventsSendNothingButKeysGoOn)
{
    // With a zero desktop size the pointer events below send nothing although the canvas still
    // holds its 1920x1080 image, so pointer output depends on the handler's size; keys are sent
    // regardless.
    handler.width = 0;
    handler.height = 0;
    mouseEvent(QEvent::MouseButtonPress, {10, 300}, Qt::LeftButton, Qt::LeftButton);
    mouseEvent(QEvent::MouseButtonRelease, {10, 300}, Qt::LeftButton, Qt::NoButton);
    mouseEvent(QEvent::MouseMove, {20, 300}, Qt::NoButton, Qt::NoButton);
    wheel(120);
    keyEvent(QEvent::KeyPress, 38);
    keyEvent(QEvent::KeyRelease, 38);
    EXPECT_EQ(handler.calls, (Calls{key(0x00, true), key(0x00, false)}));
}

TEST_F(CanvasTest, KeysByNativeCodeWithModifiersCollapsed)
{
    struct Case {
        quint32 native;
        int qtKey;
        Calls expected;
    };
    // The Mac code follows the X11 code, not the Qt key: 38 gives 0x00 with Key_A or Key_Q. With
    // native code 0 the Qt key decides, and an unmapped native code sends nothing even for Key_A.
    const Case cases[] = {
        {38, Qt::Key_A, {key(0x00, true), key(0x00, false)}},
        {38, Qt::Key_Q, {key(0x00, true), key(0x00, false)}}, // the physical key, whatever the layout
        {62, Qt::Key_Shift, {key(56, true), key(56, false)}},  // right Shift as Shift
        {105, Qt::Key_Control, {key(59, true), key(59, false)}},
        {108, Qt::Key_AltGr, {key(61, true), key(61, false)}}, // right Alt (AltGr) keeps its side
        {0, Qt::Key_AltGr, {key(61, true), key(61, false)}},
        {134, Qt::Key_Super_R, {key(55, true), key(55, false)}},
        {66, Qt::Key_CapsLock, {}},                             // Caps Lock is not sent
        {0, Qt::Key_B, {key(0x0B, true), key(0x0B, false)}},   // synthetic: by Qt key
        {0, Qt::Key_Meta, {key(55, true), key(55, false)}},
        {250, Qt::Key_A, {}},                                   // a native code without a Mac key
    };
    // Each case sends a press and a release, so a mapped key yields exactly one down and one up.
    for (const Case &c : cases) {
        handler.calls.clear();
        keyEvent(QEvent::KeyPress, c.native, c.qtKey);
        keyEvent(QEvent::KeyRelease, c.native, c.qtKey);
        EXPECT_EQ(handler.calls, c.expected) << "native " << c.native;
    }
}

TEST_F(CanvasTest, ModifierSentOnlyWhenItsStateChanges)
{
    // Both Shift keys give code 56: the down goes out on the first press only, and the up only
    // once neither side is held, so the middle press and the left release send nothing.
    keyEvent(QEvent::KeyPress, 50, Qt::Key_Shift);  // left Shift
    keyEvent(QEvent::KeyPress, 62, Qt::Key_Shift);  // right Shift: Shift is down already
    keyEvent(QEvent::KeyPress, 133, Qt::Key_Super_L);
    keyEvent(QEvent::KeyRelease, 50, Qt::Key_Shift); // right Shift still held
    keyEvent(QEvent::KeyRelease, 62, Qt::Key_Shift);
    keyEvent(QEvent::KeyRelease, 133, Qt::Key_Super_L);
    EXPECT_EQ(handler.calls, (Calls{key(56, true), key(55, true), key(56, false), key(55, false)}));
}

TEST_F(CanvasTest, AutoRepeatSendsDownsThenOneUp)
{
    // X11 repeats a held key as release-press pairs marked auto-repeat.
    keyEvent(QEvent::KeyPress, 38, Qt::Key_A);
    // Two repeat cycles: each repeated release is dropped and each repeated press is sent as
    // another down, so the remote sees three downs and one up.
    for (int i = 0; i < 2; ++i) {
        keyEvent(QEvent::KeyRelease, 38, Qt::Key_A, true);
        keyEvent(QEvent::KeyPress, 38, Qt::Key_A, true);
    }
    keyEvent(QEvent::KeyRelease, 38, Qt::Key_A);
    EXPECT_EQ(handler.calls, (Calls{key(0, true), key(0, true), key(0, true), key(0, false)}));
}

TEST(CanvasWindowTest, TabAndWindowShortcutsReachTheFocusedCanvasAndFocusLossReleasesKeys)
{
    RecordingInputHandler handler;
    QMainWindow window;
    auto *central = new QWidget(&window);
    auto *layout = new QVBoxLayout(central);
    auto *field = new QLineEdit(central);
    auto *canvas = new RDPFramebufferView(central);
    layout->addWidget(field);
    layout->addWidget(canvas);
    window.setCentralWidget(central);
    canvas->setSessionManager(&handler);
    canvas->setCurrentImage(frame(800, 600));
    int newWindowTriggered = 0;
    auto *newWindow = new QAction(QStringLiteral("New Window"), &window);
    // A window-level Ctrl+N shortcut; the counter shows whether it fired instead of the canvas
    // getting the keys.
    newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    window.addAction(newWindow);
    QObject::connect(newWindow, &QAction::triggered, [&] { ++newWindowTriggered; });
    window.resize(800, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // A press on the canvas focuses it.
    field->setFocus();
    // Focus starts on the line edit so the assertion shows the click itself moved it to the
    // canvas.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(canvas->hasFocus());
    handler.calls.clear();

    // Through the window, as the platform delivers keys: the shortcut map is asked first.
    QWindow *handle = window.windowHandle();
    // Sent to the QWindow rather than the widget so the keys pass through shortcut and Tab focus
    // handling as platform input does; the canvas keeps both Tab and Ctrl+N.
    QTest::keyClick(handle, Qt::Key_Tab);
    QTest::keyClick(handle, Qt::Key_N, Qt::ControlModifier);
    EXPECT_TRUE(canvas->hasFocus()) << "Tab moved the focus away";
    EXPECT_EQ(newWindowTriggered, 0);
    // The expectation gives Tab as 0x30, N as 0x2D and Control as 59, with Control's down before N
    // and its up after.
    EXPECT_EQ(handler.calls, (Calls{key(0x30, true), key(0x30, false), key(59, true), key(0x2D, true),
                                    key(0x2D, false), key(59, false)}));

    // Keys still down when the focus goes are released.
    handler.calls.clear();
    QTest::keyPress(handle, Qt::Key_Shift);
    QTest::keyPress(handle, Qt::Key_A, Qt::ShiftModifier);
    // Moving the focus away releases the keys still down, the letter first and then Shift, as
    // listed below.
    field->setFocus();
    EXPECT_EQ(handler.calls, (Calls{key(56, true), key(0, true), key(0, false), key(56, false)}));
}

TEST(CanvasHandlerTest, ADestroyedHandlerIsForgotten)
{
    RDPFramebufferView canvas;
    canvas.resize(400, 300);
    // A heap handler so it can be destroyed while the canvas lives.
    auto handler = std::make_unique<RecordingInputHandler>();
    canvas.setSessionManager(handler.get());
    canvas.setCurrentImage(frame(400, 300));
    EXPECT_EQ(canvas.sessionManager(), handler.get());
    handler.reset();
    // The recorder is a QObject, so the canvas clears its pointer on its destruction; the click
    // and key below then reach no handler.
    EXPECT_EQ(canvas.sessionManager(), nullptr);
    QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(10, 10));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QApplication::sendEvent(&canvas, &press);
    // Without a handler no remote point is given even though a frame is set.
    EXPECT_EQ(canvas.remotePoint(QPointF(10, 10)), std::nullopt);
}
