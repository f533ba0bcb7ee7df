#include "ProgramUnits.h"

#include "AppLog.h"
#include "NetLog.h"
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
    // What the HTTP servers and clients of the process could not do, in corvane.net.
    SetNetLog([](const std::string& line) { qCInfo(lcNet).noquote() << QString::fromStdString(line); });
}

void FinalizeProgramUnits() {
    SetNetLog(nullptr);
    FinalizeROchat_Impl();
    FinalizeROtvchat_Intf();
    FinalizeROServer();
    FinalizeROIndyHTTPChannel();
    FinalizeROExceptions();
}
