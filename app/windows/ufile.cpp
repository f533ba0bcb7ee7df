/*
 * Builds a fixed-size About dialog with the program name, a short description and a close button.
 * Each time the program shows it, it is centred over the over window while that window exists, and
 * otherwise on the primary screen. ShowAbout runs it modally only when it is not already visible.
 */
#include "ufile.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 445;
constexpr int kHeight = 396;
} // namespace

// The window flags keep only a title and a close button, with no minimise or maximise buttons.
Tfabout::Tfabout(QWidget* aOver, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      over(aOver) {
    setWindowTitle(QStringLiteral("关于"));
    lb_name = new QLabel(QStringLiteral("Corvane"), this);
    QFont f = lb_name->font();
    f.setBold(true);
    f.setPixelSize(28);
    lb_name->setFont(f);
    lb_name->setAlignment(Qt::AlignCenter);
    lb_text = new QLabel(QStringLiteral("局域网即时通讯\n\n"
                                        "同一网段的电脑之间传递消息、截图和文件,\n"
                                        "无需服务器,无需注册,无需安装。\n\n"
                                        "端口: udp8000, tcp8002"),
                         this);
    lb_text->setAlignment(Qt::AlignCenter);
    btn_close = new QPushButton(QStringLiteral("关闭"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(lb_name);
    layout->addWidget(lb_text);
    layout->addStretch(2);
    layout->addWidget(btn_close, 0, Qt::AlignHCenter);
    connect(btn_close, &QPushButton::clicked, this, &Tfabout::btn_closeClick);
    setFixedSize(kWidth, kHeight);
}

// Over the centre of the main window, or of the screen without one.
void Tfabout::showEvent(QShowEvent* e) {
    // Spontaneous shows, such as the system restoring the window, leave its position alone.
    if (!e->spontaneous()) {
        QPoint centre;
        if (over)
            centre = over->frameGeometry().center();
        else if (QScreen* s = QGuiApplication::primaryScreen())
            centre = s->availableGeometry().center();
        // Half the fixed size, 222 by 198 with integer division, puts the dialog's centre on the
        // chosen point.
        move(centre - QPoint(kWidth / 2, kHeight / 2));
    }
    QDialog::showEvent(e);
}

void Tfabout::btn_closeClick() {
    close();
}

void ShowAbout(Tfabout& window) {
    // The visibility check keeps exec from being entered a second time on the same running dialog.
    if (!window.isVisible())
        window.exec();
}
