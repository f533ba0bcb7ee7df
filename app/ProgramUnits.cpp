#include "ProgramUnits.h"

#include "ROchat_Impl.h"
#include "ROtvchat_Intf.h"
#include "Unit1.h"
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
    hostinfo = Thostinfo{};
}

void FinalizeProgramUnits() {
    hostinfo = Thostinfo{};
    FinalizeROchat_Impl();
    FinalizeROtvchat_Intf();
    FinalizeROServer();
    FinalizeROIndyHTTPChannel();
    FinalizeROExceptions();
}
