/*
 * Tests the screenshot capture window, the preview that sends a capture to a peer, the picture
 * viewer, and the pure rules behind them: darkening, selection rectangles and zoomed sizes. The
 * window tests drive widgets directly: mouse events go through SendMouse and buttons are clicked.
 * Each test then checks the window's state, the encoded JPEG or saved file, and the lines the
 * recording UI collected. Every dialog the program asks for is answered by that UI: a save dialog
 * gets the name in saveAs, and a message box is logged as a "box:" line.
 */
#include "FakeServices.h"
#include "ModalAnswer.h"
#include "ScreenShotForm.h"
#include "TestSupport.h"
#include "upic.h"
#include "ushotimage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstdlib>

using namespace testsupport;

namespace {

// Each test gets its own temporary folder and a fresh recording UI, so files and lines from one
// test never reach another.
class PictureWindowsTest : public ::testing::Test {
  protected:
    TempProgramFolder folder;
    std::shared_ptr<RecorderUi> ui = std::make_shared<RecorderUi>();
};

// The checks below expect red where the drag crops (150,150) and mid grey at (10,10), both seen
// darkened by 50 in darkbmp.
ScreenPicture testScreen() {
    return FakeScreen();
}

// Sent with sendEvent, so each event is handled before the call returns and no event loop is
// needed.
void mouse(QWidget* w, QEvent::Type type, QPoint pos) {
    SendMouse(w, type, pos);
}

// Compares channel by channel with a margin because JPEG coding shifts colours; for example
// (240,10,12) counts as red with the default margin of 24.
bool near(QRgb got, QColor want, int tolerance = 24) {
    return std::abs(qRed(got) - want.red()) <= tolerance &&
           std::abs(qGreen(got) - want.green()) <= tolerance &&
           std::abs(qBlue(got) - want.blue()) <= tolerance;
}

} // namespace

// Delta is added to each colour channel and clamped to 0..255: 30-50 gives 0 and 200-50 gives 150,
// while alpha passes through unchanged.
TEST(ScreenShotRules, DarkeningLowersEveryChannelAndClipsAtTheEnds) {
    struct Case {
        QRgb in;
        int delta;
        QRgb out;
    } cases[] = {
        {qRgb(30, 200, 60), -50, qRgb(0, 150, 10)},
        {qRgb(0, 0, 0), -50, qRgb(0, 0, 0)},
        {qRgb(255, 255, 255), -50, qRgb(205, 205, 205)},
        {qRgb(50, 51, 49), -50, qRgb(0, 1, 0)},
        {qRgb(250, 10, 128), 50, qRgb(255, 60, 178)},
        {qRgba(30, 200, 60, 7), -50, qRgba(0, 150, 10, 7)}, // the fourth byte stays
    };
    for (const Case& c : cases) {
        // A 3x2 image with every pixel checked shows the whole image is adjusted, not just its
        // first pixel or row.
        QImage in(3, 2, QImage::Format_ARGB32);
        in.fill(c.in);
        const QImage out = AdjustBrightness(in, c.delta);
        ASSERT_EQ(out.size(), in.size());
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(out.pixel(x, y), c.out) << std::hex << c.in << " " << c.delta;
    }
    // A screen of another depth is taken as 32 bits per pixel.
    QImage rgb16(2, 2, QImage::Format_RGB16);
    // White RGB16 comes out as 205,205,205, the same as 32-bit white, so the conversion loses
    // nothing before darkening.
    rgb16.fill(QColor(255, 255, 255));
    EXPECT_EQ(AdjustBrightness(rgb16, -50).pixel(1, 1), qRgb(205, 205, 205));
}

// A rectangle exists only when end is strictly right of and below start; it is scaled by dpr and
// cut to the screen. For example, (600,400)-(900,700) on 640x480 leaves 40x80, and dpr 2 turns
// (100,100) with size 200x150 into (200,200) with size 400x300.
TEST(ScreenShotRules, SelectionNeedsEndRightOfAndBelowStart) {
    struct Case {
        QPoint start, end;
        qreal dpr;
        QRect rect;
    } cases[] = {
        {{100, 100}, {300, 250}, 1, QRect(100, 100, 200, 150)},
        {{300, 250}, {100, 100}, 1, QRect()},                   // up and to the left
        {{100, 100}, {100, 100}, 1, QRect()},                   // a click
        {{100, 100}, {300, 100}, 1, QRect()},                   // no height
        {{100, 100}, {90, 250}, 1, QRect()},                    // to the left
        {{0, 0}, {1, 1}, 1, QRect(0, 0, 1, 1)},                 // one pixel
        {{600, 400}, {900, 700}, 1, QRect(600, 400, 40, 80)},   // cut at the edges
        {{100, 100}, {300, 250}, 2, QRect(200, 200, 400, 300)}, // device pixels
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasArea(c.start, c.end), c.rect.isValid());
        // The screen size is given in device pixels, so the clip to the screen applies to the
        // already scaled rectangle.
        EXPECT_EQ(SelectionRect(c.start, c.end, QSize(640, 480) * c.dpr, c.dpr), c.rect)
            << c.start.x() << "," << c.start.y() << " " << c.end.x() << "," << c.end.y();
    }
}

// Each side is rounded half to even and then held between 1 and 16384. For example, 337.5 becomes
// 338, 4.5 becomes 4, and 0.5 rounds to 0 and is raised to 1.
TEST(ScreenShotRules, ZoomSizesRoundHalvesToEvenAndStayInBounds) {
    struct Case {
        QSize picture;
        double scale;
        QSize shown;
    } cases[] = {
        {{200, 150}, 1.5, {300, 225}},
        {{200, 150}, 2.25, {450, 338}}, // 337.5 -> 338
        {{200, 150}, 1.5 * 0.8, {240, 180}},
        {{5, 3}, 1.5, {8, 4}}, // 7.5 -> 8, 4.5 -> 4
        {{3, 1}, 0.5, {2, 1}}, // 1.5 -> 2, 0.5 -> 0 -> 1
        {{200, 150}, 0.001, {1, 1}},
        {{200, 150}, std::pow(1.5, 60), {16384, 16384}},
        {{0, 0}, 1.5, {1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZoomedSize(c.picture, c.scale), c.shown) << c.scale;
}

TEST_F(PictureWindowsTest, DragOnTheCaptureWindowCropsTheUndarkenedScreen) {
    struct Case {
        const char* name;
        QPoint from, to;
        QSize size; // empty: nothing selected
    } cases[] = {
        {"Drag", {100, 100}, {300, 250}, {200, 150}},
        {"Backwards", {300, 250}, {100, 100}, {}},
        {"Click", {120, 130}, {120, 130}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh window, because the button release closes it.
        TfrmScreenShot w(nullptr, testScreen);
        EXPECT_EQ(w.darkbmp.pixel(150, 150), qRgb(205, 0, 0));
        EXPECT_EQ(w.darkbmp.pixel(10, 10), qRgb(78, 78, 78));
        w.show();
        EXPECT_EQ(w.LDirections->text(), "按住鼠标拖动选择截屏区域");
        mouse(&w, QEvent::MouseButtonPress, c.from);
        EXPECT_TRUE(w.selecting);
        if (c.to != c.from) {
            mouse(&w, QEvent::MouseMove, (c.from + c.to) / 2);
            mouse(&w, QEvent::MouseMove, c.to);
            // Grabbing while selecting forces a paint in the middle of the drag.
            w.grab(); // paints the frame while dragging
        }
        mouse(&w, QEvent::MouseButtonRelease, c.to);
        EXPECT_FALSE(w.isVisible()); // button up closes it
        EXPECT_FALSE(w.selecting);
        // A backwards drag or a plain click leaves no JPEG, and the window still closes.
        if (c.size.isEmpty()) {
            EXPECT_TRUE(w.jpeg.isEmpty());
            continue;
        }
        const QImage got = QImage::fromData(w.jpeg, "JPEG");
        ASSERT_EQ(got.size(), c.size);
        // Pixels 5 from the crop's corners must be red, which shows the crop comes from the
        // undarkened screen and not from darkbmp.
        EXPECT_TRUE(near(got.pixel(5, 5), Qt::red));
        EXPECT_TRUE(near(got.pixel(195, 145), Qt::red));
        EXPECT_EQ(w.startpt, QPoint());
        EXPECT_EQ(w.endpt, QPoint());
    }
}

// The send result decides the outcome. Sent gives the result Sent. A refusal or a thrown error
// gives None plus a failure box. Interrupted gives None silently, because the program is leaving.
// The window hides in every case.
TEST_F(PictureWindowsTest, PreviewSendsOnlyWhatReachedThePeer) {
    const QByteArray jpeg = EncodeJpeg(testScreen().image.copy(100, 100, 200, 150));
    ASSERT_FALSE(jpeg.isEmpty());
    struct Case {
        const char* name;
        std::string ip;
        TSendOutcome outcome; // of the send
        bool raises;          // the send raises instead
        TPreviewResult result;
        QStringList lines;
    } cases[] = {
        {"Sent", "10.0.0.5", TSendOutcome::Sent, false, TPreviewResult::Sent, {}},
        {"Refused", "10.0.0.5", TSendOutcome::Failed, false, TPreviewResult::None, {"box: 图片发送失败!"}},
        {"Failed", "10.0.0.5", TSendOutcome::Failed, true, TPreviewResult::None, {"box: 图片发送失败!"}},
        {"TheProgramLeaves", "10.0.0.5", TSendOutcome::Interrupted, false, TPreviewResult::None, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui->lines.clear();
        QByteArray sent;
        std::string sentTo;
        // The send function records the peer address and bytes it was given, then throws or
        // returns the case's outcome.
        Tfimage preview(*ui, [&](const std::string& ip, const QByteArray& bytes) {
            sentTo = ip;
            sent = bytes;
            if (c.raises)
                throw std::runtime_error("Connection refused");
            return c.outcome;
        });
        preview.cname = "bob";
        preview.IPstr = c.ip;
        preview.SetPicture(jpeg);
        preview.show();
        EXPECT_EQ(preview.windowTitle(), "截图");
        EXPECT_TRUE(preview.btn_send->isVisible());
        preview.btn_send->click();
        EXPECT_FALSE(preview.isVisible());
        EXPECT_EQ(sentTo, c.ip);
        EXPECT_EQ(sent, jpeg); // the capture's own JPEG bytes
        EXPECT_EQ(preview.result, c.result);
        EXPECT_EQ(ui->lines, c.lines);
    }

    // With no address set and no sender given, the send button stays hidden and closing leaves the
    // result at None.
    Tfimage preview(*ui, nullptr); // without a peer address: no send button; closing leaves result empty
    preview.SetPicture(jpeg);
    preview.show();
    EXPECT_FALSE(preview.btn_send->isVisible());
    preview.btn_close->click();
    EXPECT_EQ(preview.result, TPreviewResult::None);

    // The recording UI answers the save dialog with this name; a 200x150 PNG shows the capture was
    // saved at its own size.
    ui->saveAs = folder.file("shot.png");
    preview.show();
    preview.btn_save->click();
    EXPECT_FALSE(preview.isVisible());
    EXPECT_EQ(QImage(folder.file("shot.png")).size(), QSize(200, 150));
}

// BitBtn2 multiplies the scale by 1.5 and BitBtn1 by 0.8, so the scale runs 1.5, 2.25, 1.8. Sizes
// then follow the zoom rule: 200x150 at 1.8 is 360x270.
TEST_F(PictureWindowsTest, ViewerZoomsAndSaves) {
    QImage picture(200, 150, QImage::Format_RGB32);
    picture.fill(QColor(0, 128, 0));
    Tfpic viewer(*ui);
    viewer.LoadPicture(picture);
    viewer.show();
    EXPECT_EQ(viewer.windowTitle(), "图片");
    EXPECT_EQ(viewer.Image1->size(), QSize(200, 150)); // whole, at its own size, from the first showing
    EXPECT_FALSE(viewer.Image1->stretch());
    {
        // One larger than the window: whole too, with scroll bars to reach all of it.
        QImage large(1000, 800, QImage::Format_RGB32);
        large.fill(Qt::blue);
        Tfpic big(*ui);
        big.LoadPicture(large);
        big.show();
        // Waiting for exposure gives the viewport its real size before the scroll ranges are
        // compared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&big));
        EXPECT_EQ(big.Image1->size(), QSize(1000, 800));
        // The horizontal scroll range is the picture width minus the viewport width, enough to
        // reach the right edge of the picture.
        EXPECT_EQ(big.ScrollBox1->horizontalScrollBar()->maximum(),
                  1000 - big.ScrollBox1->viewport()->width());
        EXPECT_EQ(big.ScrollBox1->verticalScrollBar()->maximum(), 800 - big.ScrollBox1->viewport()->height());
        EXPECT_TRUE(big.ScrollBox1->horizontalScrollBar()->isVisible());
    }
    viewer.BitBtn2->click();
    EXPECT_EQ(viewer.Image1->size(), QSize(300, 225));
    viewer.BitBtn2->click();
    EXPECT_DOUBLE_EQ(viewer.scale, 2.25);
    EXPECT_EQ(viewer.Image1->size(), QSize(450, 338));
    viewer.BitBtn1->click();
    EXPECT_NEAR(viewer.scale, 1.8, 1e-12);
    EXPECT_EQ(viewer.Image1->size(), QSize(360, 270));
    // Forty more steps of 1.5 push both sides far past 16384, so the size stops at the cap.
    for (int i = 0; i < 40; ++i)
        viewer.BitBtn2->click();
    EXPECT_EQ(viewer.Image1->size(), QSize(16384, 16384));
    // The capped label must still paint the green picture, checked with the colour margin.
    EXPECT_TRUE(near(viewer.Image1->grab(QRect(100, 100, 10, 10)).toImage().pixel(5, 5), QColor(0, 128, 0)));

    struct Case {
        const char* name;
        QString file;
        QStringList lines;
    } cases[] = {
        {"Saved", folder.file("pic.jpg"), {"save: 保存文件: *.jpeg;*.jpg (*.jpeg *.jpg): jpg"}},
        {"Cancelled", "", {"save: 保存文件: *.jpeg;*.jpg (*.jpeg *.jpg): jpg"}},
        {"NoFolder",
         folder.file("gone/pic.jpg"),
         {"save: 保存文件: *.jpeg;*.jpg (*.jpeg *.jpg): jpg", "box: 图片保存失败!"}},
        {"UnknownFormat",
         folder.file("pic.xyz"),
         {"save: 保存文件: *.jpeg;*.jpg (*.jpeg *.jpg): jpg", "box: 图片保存失败!"}},
    };
    // Every case opens one save dialog. An empty name means cancelled and shows no box; a missing
    // folder or an unknown extension adds a failure box.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui->lines.clear();
        ui->saveAs = c.file;
        viewer.btn_save->click();
        EXPECT_EQ(ui->lines, c.lines);
        EXPECT_TRUE(viewer.isVisible()); // the viewer stays open
    }
    // Only the "Saved" case writes a file, and it keeps the picture's own 200x150 rather than the
    // zoomed size.
    EXPECT_EQ(QImage(folder.file("pic.jpg")).size(), QSize(200, 150));
    viewer.btn_close->click();
    EXPECT_FALSE(viewer.isVisible());
}
