#include "umessage.h"

#include "AppServices.h"
#include "Presence.h"
#include "Unit1.h"

#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

std::string GetMachineId(const std::string& ip) {
    auto out = Services().net ? Services().net->IfconfigOutput() : std::nullopt;
    return out ? MachineIdFromIfconfig(ip, *out) : ip;
}

Tfmessage::Tfmessage(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Corvane"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* l = new QVBoxLayout(this);
    lb_cname = new QLabel(this);
    lb_ipstr = new QLabel(this);
    l->addWidget(lb_cname);
    l->addWidget(lb_ipstr);
    memo = new QTextEdit(this);
    memo->setReadOnly(true);
    l->addWidget(memo);
    resize(400, 200);
}

Tfmessage::~Tfmessage() = default;

void Tfmessage::SetOnline() {
    peerstatus = "on";
}

void Tfmessage::SetOffline() {
    peerstatus = "off";
}

void Tfmessage::SaveChatLog() {}

namespace {
void appendParagraph(QTextEdit* memo, const QString& text, const QColor& colour) {
    QTextCursor c(memo->document());
    c.movePosition(QTextCursor::End);
    if (!memo->document()->isEmpty())
        c.insertBlock();
    QTextCharFormat f;
    f.setForeground(colour);
    c.insertText(text, f);
}
} // namespace

void Tfmessage::ShowPeerMessage(const std::string& text) {
    const QDateTime now = Services().clock ? Services().clock() : QDateTime::currentDateTime();
    appendParagraph(memo, QString::fromStdString(cname) + "  " + now.toString("yyyy-MM-dd HH:mm:ss"),
                    QColor(0, 128, 0));
    appendParagraph(memo, QString::fromStdString(text), Qt::black);
}

void Tfmessage::AddTextParagraph(const std::string& text) {
    appendParagraph(memo, QString::fromStdString(text), Qt::black);
}

void Tfmessage::InsertPicture(const QImage& picture) {
    if (picture.isNull() || picture.width() <= 0)
        return;
    const int width = std::max(1, memo->viewport()->width() - 2 * int(memo->document()->documentMargin()));
    const QImage shown =
        picture.width() > width ? picture.scaledToWidth(width, Qt::SmoothTransformation) : picture;
    const QUrl name(QStringLiteral("picture:%1").arg(++pictures));
    memo->document()->addResource(QTextDocument::ImageResource, name, shown);
    QTextCursor c(memo->document());
    c.movePosition(QTextCursor::End);
    QTextImageFormat f;
    f.setName(name.toString());
    f.setWidth(shown.width());
    f.setHeight(shown.height());
    c.insertImage(f);
}

void Tfmessage::showEvent(QShowEvent* e) {
    showstate = "SHOW";
    QWidget::showEvent(e);
}

void Tfmessage::closeEvent(QCloseEvent* e) {
    showstate = "HIDE";
    if (Form1)
        Form1->CloseConversation(mid);
    e->accept();
}
