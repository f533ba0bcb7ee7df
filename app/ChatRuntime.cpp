#include "ChatRuntime.h"

#include "AppServices.h"
#include "ChatHandOver.h"
#include "MemoryTable.h"
#include "ROchat_Impl.h"
#include "ROtvchat_Intf.h"
#include "Unit1.h"
#include "serverm.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPServer.h"

#include <QFileInfo>
#include <QTimer>

#include <cstdio>

struct TChatRuntime::Impl {
    // Run on the GUI thread; the main window may be gone by then.
    TQueuedHandOver handOver{{
        .message =
            [](const TMsgData& d) {
                if (Form1)
                    Form1->HandleQueuedMessage(d);
            },
        .answer =
            [](const TMsgData& d) {
                if (Form1)
                    Form1->HandleQueuedAnswer(d);
            },
        .picture =
            [](const TMsgpic& p) {
                if (Form1)
                    Form1->HandleQueuedPicture(p);
            },
    }};
    TROBinMessage ROMessage1;
    TROIndyHTTPServer ROServer;
    std::unique_ptr<TDataserverm> dataserverm;
};

TChatRuntime::TChatRuntime() : impl_(std::make_unique<Impl>()) {
    impl_->ROMessage1.UseCompression = false;
    impl_->ROServer.Dispatchers().Add().SetMessage(&impl_->ROMessage1);
    auto context = std::make_shared<TROchatContext>();
    context->programFolder = Services().programFolder;
    context->handOver = &impl_->handOver;
    SetROchatContext(context);
}

TChatRuntime::~TChatRuntime() {
    StopServer();
    SetROchatContext(nullptr);
    if (Dataserverm == impl_->dataserverm.get())
        Dataserverm = nullptr;
}

void TChatRuntime::StartServer() {
    if (impl_->ROServer.GetActive())
        return;
    impl_->ROServer.SetPort(Services().ports.httpPort);
    impl_->ROServer.SetActive(true);
}

void TChatRuntime::StopServer() {
    impl_->ROServer.SetActive(false);
}

bool TChatRuntime::ServerActive() {
    return impl_->ROServer.GetActive();
}

int TChatRuntime::ServerPort() {
    return impl_->ROServer.GetPort();
}

void TChatRuntime::CreateClientModule() {
    impl_->dataserverm = std::make_unique<TDataserverm>(Services().ports.httpPort);
    Dataserverm = impl_->dataserverm.get();
}

void TChatRuntime::GetAnswer(const std::string& peerIp) {
    if (!Dataserverm)
        return;
    const std::string result = Dataserverm->get_answer(hostinfo.nickname, hostinfo.ip, hostinfo.mid, peerIp);
    if (!result.empty())
        throw Exception("get_answer to " + peerIp + ": " + result);
}

void InstallTestSender(TForm1& form) {
    const QString order = qEnvironmentVariable("CORVANE_TEST_SEND");
    const int bar = order.indexOf('|');
    if (bar < 0)
        return;
    auto* timer = new QTimer(&form);
    QObject::connect(
        timer, &QTimer::timeout, &form,
        [&form, timer, text = order.left(bar).toStdString(), path = order.mid(bar + 1)] {
            if (!Dataserverm || !form.kbmuser->Active())
                return;
            std::string peer;
            for (form.kbmuser->First(); !form.kbmuser->Eof(); form.kbmuser->Next())
                if (form.kbmuser->FieldByName("status")->AsInteger() == 1)
                    peer = form.kbmuser->FieldByName("IPstr")->AsString();
            if (peer.empty())
                return;
            timer->stop();
            const std::string textResult =
                Dataserverm->send_message(text, hostinfo.nickname, hostinfo.ip, hostinfo.mid, peer);
            std::string fileResult = "unreadable";
            try {
                TROBinaryMemoryStream contents;
                contents.LoadFromFile(path.toStdString());
                fileResult = Dataserverm->send_file(&contents, peer, QFileInfo(path).fileName().toStdString(),
                                                    hostinfo.nickname, hostinfo.ip, hostinfo.mid);
            } catch (...) {
            }
            fprintf(stderr, "corvane test-send: text=%s file=%s\n", textResult.c_str(), fileResult.c_str());
            fflush(stderr);
        });
    timer->start(200);
}
