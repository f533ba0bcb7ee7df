/*
 * Shows a fixed help text, read-only and wrapped to the window's width, in a dialog centred on the
 * primary screen. ShowHelp either runs it modally or hands it to ShowInFront without waiting.
 */
#include "uhelp.h"

#include "WindowFront.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 540;
constexpr int kHeight = 343;
} // namespace

QStringList HelpLines() {
    return {
        QString(),
        QStringLiteral("1 "
                       "本软件用于局域网内同一网段的电脑相互间传递消息,文件等用途,无需注册用户,"
                       "每个IP地址代表一个用户,使用时可自定义呢称"),
        QStringLiteral("2 本软件无需部署服务器,无需安装,直接复制可执行文件既可以运行"),
        QStringLiteral("3 软件需要使用tcp8002 udp8000端口,请注意防火墙设置"),
        QStringLiteral("4 如果电脑上安装有虚拟网卡可能会影响正常使用，建议禁用"),
        QStringLiteral("5 点击“刷新”按钮可，获得好友的最新上线状态，修改呢称后也需要点击“刷新”按钮通知好友"),
        QStringLiteral("5 会话中的截图可通过双击放大或保存为文件"),
        QStringLiteral(
            "6 系统设置中可选择会话结束时是否自动保存会话记录,每次结束会话会形成一个rtf格式的记录文件"),
        QStringLiteral("7 "
                       "window环境运行时，可能会提示zlib1.dll,msvcr100."
                       "dll丢失，使用下载包的文件替代或联系系统管理员修复"),
    };
}

Tfhelp::Tfhelp(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("帮助"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth); // long lines wrap: nothing to scroll sideways
    Memo1->setPlainText(HelpLines().join('\n'));
    auto* layout = new QVBoxLayout(this);
    // With zero margins, the text area fills the whole dialog.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    resize(kWidth, kHeight);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
}

void ShowHelp(Tfhelp& window, bool modal) {
    // A modal request for a window that is already visible falls through to ShowInFront, so exec
    // is never entered twice.
    if (modal && !window.isVisible())
        window.exec();
    else
        ShowInFront(&window);
}
