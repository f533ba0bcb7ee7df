/*
 * Runs the chat service for the main window. Impl owns four things: the queued hand-over that
 * passes received messages, answers and pictures to Form1; the binary message and HTTP server that
 * receive them; the client module; and the answer-call queue. The constructor connects the
 * server's dispatcher to the message, points the server's temp folder at the program folder and
 * publishes a context that refers to the hand-over. The destructor undoes this in reverse.
 * PlugInto connects the main window's hooks to the server switch and the answer calls.
 */
#include "ChatRuntime.h"

#include "AnswerCalls.h"
#include "AppServices.h"
#include "ChatHandOver.h"
#include "MemoryTable.h"
#include "NetLog.h"
#include "ROchat_Impl.h"
#include "ROtvchat_Intf.h"
#include "Unit1.h"
#include "WindowFront.h"
#include "serverm.h"
#include "uROBinMessage.h"
#include "uROIndyHTTPServer.h"
#include "uchatlist.h"
#include "ufile.h"
#include "umessage.h"

#include <QDir>
#include <QFile>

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
    // Each answer call through a client module of its own, on a worker, with the identity of the
    // moment it was asked for.
    TAnswerCalls answers{[](const std::string& peerIp) -> TAnswerCalls::Call {
        const Thostinfo me = hostinfo;
        // The port is read along with the identity when the call is queued, not when it runs.
        const uint16_t port = Services().ports.httpPort;
        return [me, port, peerIp](int stopFd) {
            // Each call builds a fresh client on its worker, so concurrent calls share no client
            // state, and the worker's stop descriptor is handed to it so that a stop can interrupt
            // the call.
            TDataserverm client(port);
            client.SetCancelFd(stopFd);
            return client.get_answer(me.nickname, me.ip, me.mid, peerIp);
        };
    }};
};

TChatRuntime::TChatRuntime() : impl_(std::make_unique<Impl>()) {
    SetNetLog([](const std::string& line) { qCInfo(lcNet).noquote() << QString::fromStdString(line); });
    impl_->ROMessage1.UseCompression = false;
    // The server's one dispatcher routes each request through ROMessage1.
    impl_->ROServer.Dispatchers().Add().SetMessage(&impl_->ROMessage1);
    // Large bodies, on the file system of receivedfiles/: a file received there becomes the stored one.
    impl_->ROServer.TempFolder =
        QFile::encodeName(QDir(Services().programFolder).absolutePath()).toStdString();
    // The context points into impl_ (handOver), so the destructor withdraws it before impl_ is
    // destroyed.
    auto context = std::make_shared<TROchatContext>();
    context->programFolder = Services().programFolder;
    context->handOver = &impl_->handOver;
    SetROchatContext(context);
}

TChatRuntime::~TChatRuntime() {
    // The server is stopped before the context and log sink are withdrawn; impl_ itself is
    // destroyed only after this body.
    StopServer();
    SetROchatContext(nullptr);
    SetNetLog(nullptr);
    // The global is cleared only if it still points at this runtime's module, so a module set
    // elsewhere is left alone.
    if (Dataserverm == impl_->dataserverm.get())
        Dataserverm = nullptr;
}

void ConnectWindows(TForm1& form, Tfrmchatlist& list) {
    frmchatlist = &list;
    if (fabout)
        fabout->over = &form;
    form.hooks.openChat = [&list](const std::string& mid) { list.OpenChat(mid); };
    // The list closes only when the grid has no records left after a conversation closes.
    QObject::connect(&form, &TForm1::conversationClosed, &list, [&form, &list] {
        if (form.vt_chatlist->RecordCount() == 0)
            list.close();
    });
    // Each chat window's capture signals are connected as the window is made. The list is the
    // context, so the connections end when the list is destroyed.
    QObject::connect(&form, &TForm1::chatWindowMade, &list, [&form, &list](Tfmessage* w) {
        QObject::connect(w, &Tfmessage::captureStarting, &list, [&form, &list] {
            list.hide();
            form.hide();
        });
        QObject::connect(w, &Tfmessage::captureEnded, &list, [&list] { ShowInFront(&list); });
    });
}

void TChatRuntime::PlugInto(TForm1::Hooks& hooks) {
    // The hooks capture this, so the runtime must outlive any use of them.
    hooks.serverActivate = [this] { StartServer(); };
    hooks.serverDeactivate = [this] { StopServer(); };
    hooks.getAnswer = [this](const std::string& peerIp) { GetAnswer(peerIp); };
    hooks.probeAnswer = [this](const std::string& peerIp, QObject* context,
                               std::function<void(bool)> answered) {
        return AnswerCalls().Probe(peerIp, context, std::move(answered));
    };
}

void TChatRuntime::StartServer() {
    // An active server is left as it is, so a second start neither rebinds it nor changes its
    // port.
    if (impl_->ROServer.GetActive())
        return;
    // The port is read at each start, so a changed port takes effect at the next start.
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
    // Replacing an earlier module destroys it, and the global then points at the new one.
    impl_->dataserverm = std::make_unique<TDataserverm>(Services().ports.httpPort);
    Dataserverm = impl_->dataserverm.get();
}

void TChatRuntime::GetAnswer(const std::string& peerIp) {
    // Only queues the call, through the factory given to answers in Impl.
    impl_->answers.Announced(peerIp);
}

TAnswerCalls& TChatRuntime::AnswerCalls() {
    return impl_->answers;
}
