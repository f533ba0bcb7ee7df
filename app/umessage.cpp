#include "umessage.h"

#include "AppServices.h"
#include "Presence.h"
#include "Unit1.h"

#include <QCloseEvent>
#include <QLabel>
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
    resize(400, 200);
}

Tfmessage::~Tfmessage() = default;

void Tfmessage::SetOnline() { peerstatus = "on"; }

void Tfmessage::SetOffline() { peerstatus = "off"; }

void Tfmessage::SaveChatLog() {}

void Tfmessage::ShowPeerMessage(const std::string&) {}

void Tfmessage::showEvent(QShowEvent* e) {
    showstate = "SHOW";
    QWidget::showEvent(e);
}

void Tfmessage::closeEvent(QCloseEvent* e) {
    showstate = "HIDE";
    if (Form1) Form1->CloseConversation(mid);
    e->accept();
}
