#include "ProgramUnits.h"

#include "AppLog.h"
#include "HttpServerCore.h"
#include "ROchat_Impl.h"
#include "ROtvchat_Intf.h"
#include "uROBinMessage.h"
#include "uROExceptions.h"
#include "uROIndyHTTPChannel.h"
#include "uROServer.h"

void InitProgramUnits() {
    InitROExceptions();
    InitROBinMessage();
    InitROIndyHTTPChannel();
    InitROServer();
    InitROtvchat_Intf();
    InitROchat_Impl();
    // What the HTTP servers of the process could not serve, in corvane.net.
    SetHttpServerLog([](const std::string& line) {
        qCInfo(lcNet).noquote() << "HTTP server:" << QString::fromStdString(line);
    });
}

void FinalizeProgramUnits() {
    SetHttpServerLog(nullptr);
    FinalizeROchat_Impl();
    FinalizeROtvchat_Intf();
    FinalizeROServer();
    FinalizeROIndyHTTPChannel();
    FinalizeROExceptions();
}
