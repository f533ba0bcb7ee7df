// Appearance objects and the base control: background and border painting, the mouse states, the
// client inset its children are laid out in.
#include "ControlTesting.h"
#include "QVCommon.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>

#include <functional>
#include <string>
#include <vector>

using namespace controltest;

namespace {

// Colours in TColor's layout, which keeps red in the low byte and blue in the high byte. kBg
// differs from every pen colour used here, so one pixel read tells whether the background or a
// border was painted there.
constexpr TColor kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kBg = 0x336699;

// The situations Drive can put a control in before it is painted. Left means entered and then left
// again; DisabledHover means disabled first and entered afterwards.
enum class State { None, Hover, Pressed, Released, Left, Disabled, DisabledHover };

// Every mouse state begins with Enter, so a press or click lands on a control that already has the
// mouse, as a real pointer would. Pressed stops after the press, while Released sends a full click
// and so ends back in hover. Both disabled states call setEnabled(false) before any Enter, so what
// is seen is how a disabled control treats the mouse arriving.
void Drive(TQVControl* c, State s) {
    switch (s) {
    case State::None:
        break;
    case State::Hover:
        Enter(c);
        break;
    case State::Pressed:
        Enter(c);
        QTest::mousePress(c, Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case State::Released:
        Enter(c);
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case State::Left:
        Enter(c);
        Leave(c);
        break;
    case State::Disabled:
        c->setEnabled(false);
        break;
    case State::DisabledHover:
        c->setEnabled(false);
        Enter(c);
        break;
    }
}

// One row of the paint table: setup adjusts the control's appearance, state is the mouse situation
// driven afterwards, and expected is the colour read at pixel.
struct PaintCase {
    std::string name;
    std::function<void(TQVControl&)> setup;
    State state;
    QPoint pixel;
    TColor expected; // clDefault: the palette's window colour
};

class Paint : public ::testing::TestWithParam<PaintCase> {};

// The order matters. The background is set to kBg before setup runs, so a row's setup can still
// replace it. The mouse is driven last, once the appearance is final, so the grabbed picture shows
// the chosen state with the chosen look.
TEST_P(Paint, ColourAtPixel) {
    const PaintCase& p = GetParam();
    TQVControl c;
    c.resize(40, 30);
    c.Appearance()->Color().SetNormal(kBg);
    p.setup(c);
    Drive(&c, p.state);
    // A row that expects clDefault cannot name the colour in advance, so it is resolved here from
    // the control's own palette. The "hover colour left at default" row therefore expects the
    // palette's window colour while hovered, not kBg.
    TColor want = p.expected == clDefault ? PaletteColor(&c, QPalette::Window) : p.expected;
    EXPECT_EQ(Pixel(&c, p.pixel.x(), p.pixel.y()), want) << p.name;
}

// Returns a setup that can be stored in a row or called at once inside another setup, as
// normalBorder(kRed, 1)(c). Colour and width are captured by value, so the lambda stays usable
// after this call returns.
auto normalBorder(TColor color, int width) {
    return [=](TQVControl& c) {
        c.Appearance()->Border().Normal().SetColor(color);
        c.Appearance()->Border().Normal().SetWidth(width);
    };
}

// The setup of rows that paint the control with nothing but the kBg background.
void nothing(TQVControl&) {}

// Hover colour and HotTrack are set together because the rows show the hover colour is painted
// only while HotTrack is on: with it off, a hovered control keeps kBg.
auto hoverColour(bool hotTrack, TColor hover) {
    return [=](TQVControl& c) {
        c.Appearance()->Color().SetHover(hover);
        c.Appearance()->Color().SetHotTrack(hotTrack);
    };
}

// The normal border is red and 1 wide, the hover border green and 3 wide. Pixel (2, 2) lies at
// distance 2 from the edges, inside the hover band but outside the normal one, so it reads kGreen
// only while the hover border is in use.
auto hoverBorder = [](TQVControl& c) {
    c.Appearance()->Border().Normal().SetColor(kRed);
    c.Appearance()->Border().Normal().SetWidth(1);
    c.Appearance()->Border().Hover().SetColor(kGreen);
    c.Appearance()->Border().Hover().SetWidth(3);
    c.Appearance()->Border().SetHotTrack(true);
};

// Only the down appearance gets kBlue and the normal one keeps kBg, so kBlue at the centre proves
// SetDown(true) switched painting to AppearanceDown.
auto downLook = [](TQVControl& c) {
    c.AppearanceDown()->Color().SetNormal(kBlue);
    c.SetDown(true);
};

// The down appearance with a hover colour and a border of its own; the normal one has other values.
auto downHoverLook = [](TQVControl& c) {
    // The normal appearance is given red everywhere, so any red pixel in the down rows would show
    // the normal look leaking through while the control is down.
    hoverColour(true, kRed)(c);
    normalBorder(kRed, 2)(c);
    TQVAppearance* d = c.AppearanceDown();
    d->Color().SetNormal(kBlue);
    d->Color().SetHover(kGreen);
    d->Color().SetHotTrack(true);
    // A 1-pixel green border in the down look against the normal look's 2-pixel red one. (0, 0)
    // reads kGreen and (1, 1) already reads the down background kBlue; it would be red if the
    // normal width were applied.
    d->Border().Normal().SetColor(kGreen);
    d->Border().Normal().SetWidth(1);
    c.SetDown(true);
};

// Each row becomes its own test, named by CaseName of its name. The pixels are chosen against the
// 40 x 30 control: (39, 29) is the last pixel, (1, 28) is at distance 1 from the bottom edge and
// so inside a band of 2, and (2, 2) lies just past a 2-pixel band. Width 0, clNone and an
// invisible item draw no border. Disabling keeps the normal border but blocks hover, and pressing
// shows the normal colour. A down control uses the down look's colours, its hover colour included.
INSTANTIATE_TEST_SUITE_P(
    Control, Paint,
    ::testing::Values(
        PaintCase{"plain background", nothing, State::None, {20, 15}, kBg},
        PaintCase{"default border draws nothing", nothing, State::None, {0, 0}, kBg},
        PaintCase{"width 1: edge pixel", normalBorder(kRed, 1), State::None, {0, 0}, kRed},
        PaintCase{"width 1: bottom right", normalBorder(kRed, 1), State::None, {39, 29}, kRed},
        PaintCase{"width 1: second pixel is background", normalBorder(kRed, 1), State::None, {1, 1}, kBg},
        PaintCase{"width 2: band of two", normalBorder(kRed, 2), State::None, {1, 28}, kRed},
        PaintCase{"width 2: third pixel is background", normalBorder(kRed, 2), State::None, {2, 2}, kBg},
        PaintCase{"width 0 visible draws nothing", normalBorder(kRed, 0), State::None, {0, 0}, kBg},
        PaintCase{"clNone draws nothing", normalBorder(clNone, 2), State::None, {0, 0}, kBg},
        PaintCase{"invisible item draws nothing",
                  [](TQVControl& c) {
                      normalBorder(kRed, 1)(c);
                      // Colour and width are set, so only the visibility flag keeps the left edge
                      // at kBg.
                      c.Appearance()->Border().Normal().SetVisible(false);
                  },
                  State::None,
                  {0, 10},
                  kBg},
        PaintCase{"top side only: left edge stays",
                  [](TQVControl& c) {
                      normalBorder(kRed, 1)(c);
                      // The option set holds mboTop alone, so only the top side is drawn: the left
                      // edge at (0, 10) stays background while (10, 0) on the top turns red.
                      c.Appearance()->Border().Normal().SetOption({mboTop});
                  },
                  State::None,
                  {0, 10},
                  kBg},
        PaintCase{"top side only: top edge",
                  [](TQVControl& c) {
                      normalBorder(kRed, 1)(c);
                      c.Appearance()->Border().Normal().SetOption({mboTop});
                  },
                  State::None,
                  {10, 0},
                  kRed},
        PaintCase{"hover without HotTrack keeps the colour",
                  hoverColour(false, kGreen),
                  State::Hover,
                  {20, 15},
                  kBg},
        PaintCase{"hover with HotTrack", hoverColour(true, kGreen), State::Hover, {20, 15}, kGreen},
        PaintCase{
            "hover colour left at default", hoverColour(true, clDefault), State::Hover, {20, 15}, clDefault},
        PaintCase{"pressed shows no hover", hoverColour(true, kGreen), State::Pressed, {20, 15}, kBg},
        PaintCase{"disabled never hovers", hoverColour(true, kGreen), State::DisabledHover, {20, 15}, kBg},
        PaintCase{"disabled paints normally", normalBorder(kRed, 1), State::Disabled, {0, 0}, kRed},
        PaintCase{"hover border", hoverBorder, State::Hover, {2, 2}, kGreen},
        PaintCase{"normal border while not hovered", hoverBorder, State::None, {2, 2}, kBg},
        PaintCase{"released: hover again", hoverColour(true, kGreen), State::Released, {20, 15}, kGreen},
        PaintCase{"left: normal again", hoverColour(true, kGreen), State::Left, {20, 15}, kBg},
        PaintCase{"left: normal border again", hoverBorder, State::Left, {2, 2}, kBg},
        PaintCase{"disabled: normal border", hoverBorder, State::DisabledHover, {0, 0}, kRed},
        PaintCase{"disabled: no hover border", hoverBorder, State::DisabledHover, {2, 2}, kBg},
        PaintCase{"Down paints the down appearance", downLook, State::None, {20, 15}, kBlue},
        PaintCase{"Down: the down look's border", downHoverLook, State::None, {0, 0}, kGreen},
        PaintCase{"Down: the down look's border width", downHoverLook, State::None, {1, 1}, kBlue},
        PaintCase{
            "Down and hovered: the down look's hover colour", downHoverLook, State::Hover, {20, 15}, kGreen},
        PaintCase{"Down and pressed: the down look's normal colour",
                  downHoverLook,
                  State::Pressed,
                  {20, 15},
                  kBlue}),
    [](const auto& info) { return CaseName(info.param.name); });

// Each side alone at widths 1 to 3 is a band of exactly Width pixels inside its edge along the whole
// side; the other sides and the inside keep the background.
TEST(ControlBorder, EachSideIsABandOfItsWidthInsideTheEdge) {
    const int W = 40, H = 30;
    // A side under test: the border option that selects it, a label for failure messages, a
    // mapping from distance and position to a pixel, and how many pixels the side runs along.
    struct Side {
        TQVBorderOption option;
        std::string name;
        // The pixel at distance d from the edge, at position t along it.
        std::function<QPoint(int d, int t)> at;
        int length;
    };
    // Bottom and right count distance inward from the last row or column. With H 30 the bottom
    // pixel at d 0, t 5 is (5, 29); with W 40 the right pixel at d 2, t 7 is (37, 7).
    const std::vector<Side> sides = {
        {mboTop, "top", [](int d, int t) { return QPoint(t, d); }, W},
        {mboLeft, "left", [](int d, int t) { return QPoint(d, t); }, H},
        {mboBottom, "bottom", [=](int d, int t) { return QPoint(t, H - 1 - d); }, W},
        {mboRight, "right", [=](int d, int t) { return QPoint(W - 1 - d, t); }, H},
    };
    // A fresh control for each side and width, so no border setting carries over from the previous
    // round.
    for (const Side& side : sides)
        for (int width : {1, 2, 3}) {
            TQVControl c;
            c.resize(W, H);
            c.Appearance()->Color().SetNormal(kBg);
            normalBorder(kRed, width)(c);
            c.Appearance()->Border().Normal().SetOption({side.option});
            // The control is rendered into a pixmap and converted to an image once, and every
            // check reads that image.
            QImage img = c.grab().toImage();
            auto colour = [&](QPoint p) { return QColorToColor(img.pixelColor(p)); };
            // The checks cover three positions along the side (its two ends and its middle) and
            // distances up to width + 1. At width 2 the pixels at d 0 and 1 must be red and those
            // at d 2 and 3 background, so both the band and what follows it are checked.
            for (int t : {0, side.length / 2, side.length - 1})
                for (int d = 0; d <= width + 1; ++d)
                    EXPECT_EQ(colour(side.at(d, t)), d < width ? kRed : kBg)
                        << side.name << " width " << width << " at distance " << d << ", along " << t;
            // The ink rectangle against kBg must be exactly the side's band. For the top at width
            // 3 it is 40 x 3, and for the left at width 3 it is 3 x 30, which shows no other side
            // was drawn.
            EXPECT_EQ(InkRect(img, img.rect(), kBg).size(),
                      side.option == mboTop || side.option == mboBottom ? QSize(W, width) : QSize(width, H))
                << side.name << " width " << width;
        }
}

// All four sides: the bands meet at the corners and leave the inside alone.
TEST(ControlBorder, FourSidesFrameTheInside) {
    // Widths 1 and 2 with the default option, all four sides.
    for (int width : {1, 2}) {
        TQVControl c;
        c.resize(40, 30);
        c.Appearance()->Color().SetNormal(kBg);
        normalBorder(kRed, width)(c);
        QImage img = c.grab().toImage();
        // The untouched middle; at width 2 it is (2, 2, 36, 26).
        QRect inside(width, width, 40 - 2 * width, 30 - 2 * width);
        // Every pixel outside the middle must be red, corners included: 1200 - 38 * 28 = 136 at
        // width 1 and 1200 - 36 * 26 = 264 at width 2.
        EXPECT_EQ(CountColour(img, img.rect(), kRed), 40 * 30 - inside.width() * inside.height()) << width;
        EXPECT_EQ(CountColour(img, inside, kBg), inside.width() * inside.height()) << width;
    }
}

// ---- mouse states

enum class Ev { Enter, Leave, Press, Release, Disable };

// One row: events replayed in order on a fresh control, and the mouse state expected at the end.
struct MouseCase {
    std::string name;
    std::vector<Ev> events;
    TQVMouseState expected;
};

// A press over the hovered control gives msClicked, and its release returns to msHover. A release
// with no press changes nothing. A disabled control ignores entering and pressing but still drops
// to msNone on leave. Leaving while pressed ends at msNone.
TEST(ControlMouse, StateMachine) {
    const std::vector<MouseCase> cases = {
        {"enter", {Ev::Enter}, msHover},
        {"enter and leave", {Ev::Enter, Ev::Leave}, msNone},
        {"press", {Ev::Enter, Ev::Press}, msClicked},
        {"press and release", {Ev::Enter, Ev::Press, Ev::Release}, msHover},
        {"release without a press", {Ev::Enter, Ev::Release}, msHover},
        {"release without a press from outside", {Ev::Release}, msNone},
        {"disabled never hovers", {Ev::Disable, Ev::Enter}, msNone},
        {"disabled never clicks", {Ev::Disable, Ev::Enter, Ev::Press}, msNone},
        {"disabled still leaves", {Ev::Enter, Ev::Disable, Ev::Leave}, msNone},
        {"leaving while pressed", {Ev::Enter, Ev::Press, Ev::Leave}, msNone},
    };
    // Each row builds its own 40 x 30 control, so one row's state never carries into the next.
    for (const MouseCase& m : cases) {
        TQVControl c;
        c.resize(40, 30);
        for (Ev e : m.events) {
            switch (e) {
            case Ev::Enter:
                Enter(&c);
                break;
            case Ev::Leave:
                Leave(&c);
                break;
            case Ev::Press:
                QTest::mousePress(&c, Qt::LeftButton, {}, QPoint(5, 5));
                break;
            case Ev::Release:
                QTest::mouseRelease(&c, Qt::LeftButton, {}, QPoint(5, 5));
                break;
            case Ev::Disable:
                c.setEnabled(false);
                break;
            }
        }
        EXPECT_EQ(c.MouseState(), m.expected) << m.name;
    }
}

// Each handler records the mouse state it sees when fired, which tells whether the state changed
// before or after the signal. Enter and leave change the state first, so their handlers see
// msHover and msNone. Down fires before the state becomes msClicked, so it sees msHover; up fires
// before the state goes back, so it sees msClicked.
TEST(ControlMouse, EventsFireAfterOrBeforeTheStateAsTheTableSays) {
    TQVControl c;
    std::vector<TQVMouseState> atEnter, atLeave, atDown, atUp;
    QObject::connect(&c, &TQVControl::OnMouseEnter,
                     [&](TQVControl* s) { atEnter.push_back(s->MouseState()); });
    QObject::connect(&c, &TQVControl::OnMouseLeave,
                     [&](TQVControl* s) { atLeave.push_back(s->MouseState()); });
    // The trailing auto... takes whatever further arguments the signal passes, since only the
    // state is recorded.
    QObject::connect(&c, &TQVControl::OnMouseDown,
                     [&](TQVControl* s, auto...) { atDown.push_back(s->MouseState()); });
    QObject::connect(&c, &TQVControl::OnMouseUp,
                     [&](TQVControl* s, auto...) { atUp.push_back(s->MouseState()); });
    int clicks = 0;
    QObject::connect(&c, &TQVControl::OnClick, [&] { ++clicks; });
    Enter(&c);
    // mouseClick sends a press and a release at (5, 5), which yields exactly one OnClick.
    QTest::mouseClick(&c, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(atEnter, std::vector<TQVMouseState>{msHover}); // state first
    EXPECT_EQ(atDown, std::vector<TQVMouseState>{msHover});  // handler first
    EXPECT_EQ(atUp, std::vector<TQVMouseState>{msClicked});
    EXPECT_EQ(clicks, 1);
    Leave(&c);
    EXPECT_EQ(atLeave, std::vector<TQVMouseState>{msNone}); // state first
}

// Hover is held by one control at a time: entering the child takes it from the parent, and moving
// back over the parent's own area returns it.
TEST(ControlMouse, OneControlUnderTheMouseAtATime) {
    Host host;
    TQVControl parent(&host.window);
    // The parent is 200 x 100 and the child covers (10, 10) to (59, 59), so (150, 50) is over the
    // parent and clear of the child.
    parent.setGeometry(0, 0, 200, 100);
    TQVControl child(&parent);
    child.setGeometry(10, 10, 50, 50);
    host.show();
    Enter(&parent, {150, 50});
    EXPECT_EQ(parent.MouseState(), msHover);
    Enter(&child);
    EXPECT_EQ(parent.MouseState(), msNone);
    EXPECT_EQ(child.MouseState(), msHover);
    Leave(&child);
    // After leaving the child, the parent takes the hover back only with a move over its own area.
    Move(&parent, {150, 50}); // back over the parent's own area
    EXPECT_EQ(child.MouseState(), msNone);
    EXPECT_EQ(parent.MouseState(), msHover);
}

// ---- client inset

struct InsetCase {
    // The normal and hover border items' width and visibility, the border's HotTrack, the
    // control's BorderWidth, and the inset the aligned child must keep from each edge.
    int normalWidth;
    bool normalVisible;
    int hoverWidth;
    bool hoverVisible;
    bool hotTrack;
    int borderWidth;
    int inset;
};

// The inset is BorderWidth plus the wider of the visible border items, where the hover item counts
// only with HotTrack on. So widths 1 and 3, both visible, with HotTrack and BorderWidth 2 give 3 +
// 2 = 5; the same without HotTrack gives 1 + 2 = 3. A hidden normal item without HotTrack gives 0,
// and with both items hidden only BorderWidth 4 remains.
TEST(ControlInset, ChildrenFillTheInsetRectangle) {
    const std::vector<InsetCase> cases = {
        {0, true, 0, true, false, 0, 0},  {1, true, 3, true, true, 0, 3},  {1, true, 3, true, false, 0, 1},
        {1, true, 3, true, true, 2, 5},   {1, true, 3, true, false, 2, 3}, {1, false, 3, true, true, 0, 3},
        {1, false, 3, true, false, 0, 0}, {2, true, 3, false, true, 0, 2}, {2, false, 3, false, true, 4, 4},
    };
    // One shown host serves all rows. Each row's control is created on its window and destroyed at
    // the end of the iteration, its child first.
    Host host;
    host.show();
    for (const InsetCase& k : cases) {
        TQVControl c(&host.window);
        TQVBorder& b = c.Appearance()->Border();
        b.Normal().SetWidth(k.normalWidth);
        b.Normal().SetVisible(k.normalVisible);
        b.Hover().SetWidth(k.hoverWidth);
        b.Hover().SetVisible(k.hoverVisible);
        b.SetHotTrack(k.hotTrack);
        c.SetBorderWidth(k.borderWidth);
        QWidget child(&c);
        child.show();
        // alClient makes the child fill the inset rectangle; the resize that follows runs the
        // alignment with the border already set.
        SetControlAlign(&child, alClient);
        c.resize(100, 60);
        EXPECT_EQ(child.geometry(), QRect(k.inset, k.inset, 100 - 2 * k.inset, 60 - 2 * k.inset))
            << k.normalWidth << k.normalVisible << k.hoverWidth << k.hoverVisible << k.hotTrack
            << k.borderWidth;
    }
}

// The down appearance's 5-pixel border is painted while down, but the inset is still taken from
// Appearance, whose border is 0. So even after an explicit ReAlign the child fills the whole 100 x
// 60.
TEST(ControlInset, DownPaintsTheDownLookButTheInsetFollowsAppearance) {
    Host host;
    host.show();
    TQVControl c(&host.window);
    c.resize(100, 60);
    c.AppearanceDown()->Border().Normal().SetWidth(5);
    QWidget child(&c);
    child.show();
    SetControlAlign(&child, alClient);
    c.SetDown(true);
    c.ReAlign();
    EXPECT_EQ(child.geometry(), QRect(0, 0, 100, 60));
}

// A wider border re-aligns the children at once. A narrower one leaves the old inset until
// something else aligns them, here the resize to a height of 61.
TEST(ControlInset, ANarrowerBorderWaitsForTheNextAlignment) {
    Host host;
    host.show();
    TQVControl c(&host.window);
    c.resize(100, 60);
    QWidget child(&c);
    child.show();
    SetControlAlign(&child, alClient);
    c.Appearance()->Border().Normal().SetWidth(2); // grows: re-aligned at once
    EXPECT_EQ(child.geometry(), QRect(2, 2, 96, 56));
    c.Appearance()->Border().Normal().SetWidth(0); // no message: the inset stays
    EXPECT_EQ(child.geometry(), QRect(2, 2, 96, 56));
    c.resize(100, 61);
    EXPECT_EQ(child.geometry(), QRect(0, 0, 100, 61));
}

// Alignment does not follow the order of the SetControlAlign calls. Top and bottom take the full
// width first, left and right share the band between them, and the client gets what remains.
TEST(ControlInset, AlignedChildrenShareTheRectangleInOrder) {
    Host host;
    host.show();
    TQVControl c(&host.window);
    c.resize(200, 100);
    QWidget top(&c), left(&c), right(&c), client(&c), bottom(&c);
    for (QWidget* w : {&top, &left, &right, &client, &bottom})
        w->show();
    // Only the dimension the alignment does not fill matters: the top's height 20, the bottom's
    // 15, the left's width 30 and the right's 40.
    top.resize(10, 20);
    left.resize(30, 10);
    right.resize(40, 10);
    bottom.resize(10, 15);
    SetControlAlign(&left, alLeft);
    SetControlAlign(&client, alClient);
    SetControlAlign(&right, alRight);
    SetControlAlign(&top, alTop);
    SetControlAlign(&bottom, alBottom);
    // The spacing set on the left child keeps 4 pixels between it and the client.
    SetControlBorderSpacing(&left, {0, 0, 0, 4, 0});
    // The top at y 0 is 20 high and the bottom starts at 100 - 15 = 85, so the band between them
    // is 65 high. Left takes x 0 to 29 and right starts at 200 - 40 = 160. The client starts at 30
    // + 4 = 34 and is 160 - 34 = 126 wide.
    EXPECT_EQ(top.geometry(), QRect(0, 0, 200, 20));
    EXPECT_EQ(bottom.geometry(), QRect(0, 85, 200, 15));
    EXPECT_EQ(left.geometry(), QRect(0, 20, 30, 65));
    EXPECT_EQ(right.geometry(), QRect(160, 20, 40, 65));
    EXPECT_EQ(client.geometry(), QRect(34, 20, 126, 65));
    // A hidden child gives its space up, so the client widens to start at x 0.
    left.hide();
    EXPECT_EQ(client.geometry(), QRect(0, 20, 160, 65));
}

// ---- change notification

// Each setter that repaints does so when the value changes, and only then; the plain stores (hover
// members, HotTrack, a glyph pen's width) never repaint.
TEST(Appearance, OnlyChangedValuesRepaintAndHoverMembersNever) {
    Host host;
    // The button joins a group so that SetDown can put it down; the buttons tests show a button
    // outside any group stays up.
    auto* b = new TQVVirtualButton(&host.window); // base control and button setters
    b->setGeometry(0, 0, 50, 50);
    b->SetGroupIndex(1);
    auto* s = new TQVSysButton(&host.window); // glyph pen and style
    s->setGeometry(60, 0, 22, 22);
    host.show();
    struct Row {
        std::string name;
        std::function<void()> change;
        TQVControl* control;
        bool repaints;
    };
    TQVAppearance* a = b->Appearance();
    TQVAppearanceEx* x = s->Appearance();
    // The rows run in order on the same controls, and each "the same" row repeats the value the
    // row before it set, so the table must keep this order.
    const std::vector<Row> rows = {
        {"colour", [&] { a->Color().SetNormal(kRed); }, b, true},
        {"the same colour", [&] { a->Color().SetNormal(kRed); }, b, false},
        {"hover colour", [&] { a->Color().SetHover(kGreen); }, b, false},
        {"colour HotTrack", [&] { a->Color().SetHotTrack(true); }, b, false},
        {"border colour", [&] { a->Border().Hover().SetColor(kGreen); }, b, true},
        {"the same border colour", [&] { a->Border().Hover().SetColor(kGreen); }, b, false},
        {"border visibility", [&] { a->Border().Normal().SetVisible(false); }, b, true},
        {"border width", [&] { a->Border().Normal().SetWidth(2); }, b, true},
        {"border width to 0", [&] { a->Border().Normal().SetWidth(0); }, b, true},
        {"border sides", [&] { a->Border().Normal().SetOption({mboTop}); }, b, true},
        {"the same sides", [&] { a->Border().Normal().SetOption({mboTop}); }, b, false},
        {"border HotTrack", [&] { a->Border().SetHotTrack(true); }, b, false},
        {"a new font", [&] { a->Font().SetNormal(std::make_unique<TFont>()); }, b, true},
        {"a new hover font", [&] { a->Font().SetHover(std::make_unique<TFont>()); }, b, false},
        {"caption", [&] { b->SetText("x"); }, b, true},
        {"down", [&] { b->SetDown(true); }, b, true},
        {"down again", [&] { b->SetDown(true); }, b, false},
        {"indent", [&] { b->SetIndent(3); }, b, true},
        {"the same indent", [&] { b->SetIndent(3); }, b, false},
        {"spacing", [&] { b->SetSpacing(7); }, b, true},
        {"caption hidden", [&] { b->SetShowCaption(false); }, b, true},
        {"picture", [&] { b->SetImage(QImage(4, 4, QImage::Format_RGB32)); }, b, true},
        {"picture style", [&] { b->SetImageStyle(isTop); }, b, true},
        {"the same picture style", [&] { b->SetImageStyle(isTop); }, b, false},
        {"glyph pen colour", [&] { x->Icon().Normal().SetColor(kRed); }, s, true},
        {"the same glyph pen colour", [&] { x->Icon().Normal().SetColor(kRed); }, s, false},
        {"glyph pen width", [&] { x->Icon().Normal().SetWidth(2); }, s, false},
        {"glyph", [&] { s->SetButtonStyle(sbsClose); }, s, true},
        {"the same glyph", [&] { s->SetButtonStyle(sbsClose); }, s, false},
    };
    // Pending events are processed before the count is read, so a repaint left by the previous row
    // is not charged to this one. They are processed again after the change, so the repaint it
    // scheduled has been delivered.
    for (const Row& r : rows) {
        QApplication::processEvents();
        int before = r.control->PaintCount();
        r.change();
        QApplication::processEvents();
        EXPECT_EQ(r.control->PaintCount() > before, r.repaints) << r.name;
    }
}

// A control can use a part that belongs to another control. When the lender is destroyed, the
// borrower's appearance goes back to its own part. A borrowed down appearance is replaced by one
// the borrower owns rather than left null.
TEST(Appearance, ABorrowedPartOfADestroyedControlFallsBackToTheOwnOne) {
    TQVControl borrower;
    TQVColor* own = &borrower.Appearance()->Color();
    {
        TQVControl lender;
        lender.Appearance()->Color().SetNormal(kRed);
        borrower.Appearance()->SetColor(&lender.Appearance()->Color());
        EXPECT_EQ(borrower.Appearance()->Color().Normal(), kRed);
        borrower.SetAppearanceDown(lender.Appearance());
    }
    EXPECT_EQ(&borrower.Appearance()->Color(), own);
    EXPECT_NE(borrower.AppearanceDown(), nullptr);
    EXPECT_EQ(borrower.AppearanceDown()->Owner(), &borrower);
}

// Installing a font hands ownership of the unique_ptr to the pair, which keeps that very object:
// Normal returns the same address, and without hover Current gives its colour.
TEST(Appearance, AFontInstalledInAPairIsTheOneUsed) {
    TQVControl c;
    auto f = std::make_unique<TFont>();
    f->Color = kRed;
    TFont* raw = f.get();
    c.Appearance()->Font().SetNormal(std::move(f));
    EXPECT_EQ(&c.Appearance()->Font().Normal(), raw);
    EXPECT_EQ(c.Appearance()->Font().Current().Color, kRed);
}

// Makes the protected DrawBorder callable from the tests.
struct ExposedControl : TQVControl {
    using TQVControl::DrawBorder;
};

// DrawBorder must leave the canvas's pen colour and width as it found them, both with a clNone
// border, which draws nothing, and with a green one, which draws.
TEST(Canvas, BorderDrawingKeepsThePenItFound) {
    for (TColor border : {clNone, kGreen}) {
        ExposedControl control;
        control.resize(10, 10);
        control.Appearance()->Border().Normal().SetColor(border);
        control.Appearance()->Border().Normal().SetWidth(1);
        QImage img(10, 10, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        TQVCanvas c(p, &control);
        c.PenColor = kRed;
        c.PenWidth = 3;
        control.DrawBorder(c);
        EXPECT_EQ(c.PenColor, kRed);
        EXPECT_EQ(c.PenWidth, 3);
    }
}

// Lines leave out their end point; a wider pen covers a band around the line; a rectangle fills and
// outlines x1..x2-1 by y1..y2-1.
TEST(Canvas, PixelsOfLinesAndRectangles) {
    struct Row {
        std::string name;
        std::function<void(TQVCanvas&)> draw;
        std::vector<QPoint> pen, untouched;
    };
    // Builds a draw step that sets the pen width and draws from (x1, y1) to (x2, y2) with MoveTo
    // and LineTo.
    auto line = [](int x1, int y1, int x2, int y2, int width = 1) {
        return [=](TQVCanvas& c) {
            c.PenWidth = width;
            c.MoveTo(x1, y1);
            c.LineTo(x2, y2);
        };
    };
    // Pen pixels must be red and untouched ones white. The end point is never drawn, as (7, 3) of
    // the first line shows. A 2-pixel pen along y 4 covers rows 3 and 4 but not 2 or 5.
    // Rectangle(1, 1, 6, 5) reaches (5, 4) but not column 6 or row 5.
    const std::vector<Row> rows = {
        {"across", line(2, 3, 7, 3), {{2, 3}, {6, 3}}, {{7, 3}, {1, 3}, {4, 2}}},
        {"down", line(4, 1, 4, 6), {{4, 1}, {4, 5}}, {{4, 6}, {4, 0}, {5, 3}}},
        {"diagonal", line(1, 1, 5, 5), {{1, 1}, {2, 2}, {4, 4}}, {{5, 5}, {2, 1}}},
        {"backwards", line(7, 2, 2, 2), {{7, 2}, {3, 2}}, {{2, 2}, {8, 2}}},
        {"two pixels wide", line(0, 4, 6, 4, 2), {{0, 3}, {5, 4}}, {{0, 5}, {0, 2}, {6, 4}}},
        {"rectangle",
         [](TQVCanvas& c) { c.Rectangle(1, 1, 6, 5); },
         {{1, 1}, {5, 1}, {1, 4}, {5, 4}},
         {{6, 5}, {6, 1}, {1, 5}, {0, 0}}},
    };
    for (const Row& r : rows) {
        TQVControl control;
        QImage img(10, 8, QImage::Format_RGB32);
        img.fill(Qt::white);
        {
            QPainter p(&img);
            TQVCanvas c(p, &control);
            c.PenColor = kRed;
            // The brush is blue, so a rectangle's filled inside cannot be mistaken for its red
            // outline.
            c.BrushColor = kBlue;
            r.draw(c);
        }
        for (QPoint q : r.pen)
            EXPECT_EQ(QColorToColor(img.pixelColor(q)), kRed) << r.name << " " << q.x() << "," << q.y();
        for (QPoint q : r.untouched)
            EXPECT_EQ(QColorToColor(img.pixelColor(q)), clWhite) << r.name << " " << q.x() << "," << q.y();
    }
}

} // namespace

namespace {
// A child control reports Visible as true even though its parent was never shown, and only an
// explicit hide makes it false. A plain QWidget child is asked through ControlVisible in the same
// way.
TEST(ControlVisibility, AChildIsVisibleUntilHiddenOnPurpose) {
    TQVControl parent;
    TQVControl child(&parent);
    QWidget plain(&parent);
    EXPECT_TRUE(child.Visible());
    EXPECT_TRUE(ControlVisible(&plain));
    child.hide();
    EXPECT_FALSE(child.Visible());
    Host host;
    host.show();
    // A control created on a window that is already shown is visible at once, without a show call.
    TQVControl late(&host.window); // placed on a shown window: shows at once
    EXPECT_TRUE(late.isVisible());
}
} // namespace

// ---- the click rule

namespace {
// A click is a left press and a release over the same control; a double click clicks once. Every
// control of the set that a user clicks follows the rule.
TEST(ClickRule, ALeftPressAndReleaseOverTheControl) {
    struct Kind {
        std::string name;
        // Builds the control on the window, gives the widget clicked and counts what its click does.
        std::function<QWidget*(QWidget* window, int& clicks)> make;
    };
    // The connection captures the counter by reference; that counter lives in the loop below for
    // as long as the host and its controls.
    auto counting = [](TQVControl* c, int& clicks) -> QWidget* {
        QObject::connect(c, &TQVControl::OnClick, [&clicks] { ++clicks; });
        return c;
    };
    // Each kind returns the widget the mouse acts on, which is not always the control that
    // reports. A check box counts OnChange from its glyph or its label, and a drop-down button
    // counts OnClick from its inner button. A page control counts OnMenuClick from its tab menu,
    // and a title bar OnHelpClick from its help button.
    const std::vector<Kind> kinds = {
        {"base control", [&](QWidget* w, int& n) { return counting(new TQVControl(w), n); }},
        {"button", [&](QWidget* w, int& n) { return counting(new TQVButton(w), n); }},
        {"system button",
         [&](QWidget* w, int& n) {
             auto* b = new TQVSysButton(w);
             b->SetButtonStyle(sbsDropDown);
             return counting(b, n);
         }},
        {"check box glyph",
         [](QWidget* w, int& n) {
             auto* c = new TQVCheckBox(w);
             c->resize(100, 23);
             QObject::connect(c, &TQVControl::OnChange, [&n] { ++n; });
             return static_cast<QWidget*>(c->SideButton());
         }},
        {"check box label",
         [](QWidget* w, int& n) {
             auto* c = new TQVCheckBox(w);
             c->resize(100, 23);
             c->SetCaption("Label");
             QObject::connect(c, &TQVControl::OnChange, [&n] { ++n; });
             return static_cast<QWidget*>(c->LabelEditor());
         }},
        {"drop-down button's left part",
         [](QWidget* w, int& n) {
             auto* b = new TQVDropDownButton(w);
             QObject::connect(b, &TQVControl::OnClick, [&n] { ++n; });
             return static_cast<QWidget*>(b->ButtonEditor());
         }},
        {"page control's menu",
         [](QWidget* w, int& n) {
             auto* pc = new TQVPageControl(w);
             QObject::connect(pc, &TQVVirtualPageControl::OnMenuClick, [&n] { ++n; });
             return static_cast<QWidget*>(pc->TabMenu());
         }},
        {"title bar's help button",
         [](QWidget* w, int& n) {
             auto* shell = new TQVShell(w);
             QObject::connect(shell, &TQVVirtualShell::OnHelpClick, [&n] { ++n; });
             return static_cast<QWidget*>(shell->HelpButton());
         }},
    };
    struct Sequence {
        std::string name;
        Clicks clicks;
        int expected;
    };
    // Only a left press followed by a release over the target is counted, and a double click
    // counts once. Other buttons, a release elsewhere or a release alone count nothing.
    const std::vector<Sequence> sequences = {
        {"left click", Clicks::Left, 1},
        {"right click", Clicks::Right, 0},
        {"middle click", Clicks::Middle, 0},
        {"left press, released outside", Clicks::LeftReleasedOutside, 0},
        {"a release without a press", Clicks::ReleaseOnly, 0},
        {"double click", Clicks::Double, 1},
    };
    for (const Kind& k : kinds)
        for (const Sequence& q : sequences) {
            // Every kind and sequence gets a fresh window and control, so no press or hover state
            // carries over.
            Host host;
            int clicks = 0;
            QWidget* target = k.make(&host.window, clicks);
            host.show();
            MouseSequence(target, q.clicks);
            EXPECT_EQ(clicks, q.expected) << k.name << ", " << q.name;
        }
}

// A double click of the left button is one click and one double click; the other buttons' double
// clicks are neither.
TEST(ClickRule, ADoubleClickIsOneClickAndOneDoubleClick) {
    // A left double click gives exactly one OnClick and one OnDblClick; right and middle double
    // clicks give neither.
    struct Row {
        const char* name;
        Qt::MouseButton button;
        int expected;
    };
    for (const Row& r : {Row{"left", Qt::LeftButton, 1}, Row{"right", Qt::RightButton, 0},
                         Row{"middle", Qt::MiddleButton, 0}}) {
        Host host;
        TQVControl c(&host.window);
        host.show();
        int clicks = 0, doubles = 0;
        QObject::connect(&c, &TQVControl::OnClick, [&] { ++clicks; });
        QObject::connect(&c, &TQVControl::OnDblClick, [&] { ++doubles; });
        DoubleClick(&c, {5, 5}, r.button);
        EXPECT_EQ(clicks, r.expected) << r.name;
        EXPECT_EQ(doubles, r.expected) << r.name;
        // After the final release the control is back to msHover whichever button was used.
        EXPECT_EQ(c.MouseState(), msHover) << r.name; // the last release ends the press
    }
}
} // namespace
