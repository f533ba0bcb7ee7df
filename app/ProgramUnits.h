// The initialisations of the program's units at start-up, in the order of their uses, and their
// finalisations at exit in reverse.
#pragma once

// The remote call layer's registries: the exception classes, the binary message and its scheme
// "bin", the HTTP client channel and its schemes, the server's exception classes; then the chat
// proxy class, the class factory "ROchat" (with the picture decoder's allocation limit), and the
// HTTP servers' failure lines sent to corvane.net. Repeated calls change nothing.
void InitProgramUnits();
// The same in reverse order.
void FinalizeProgramUnits();

// Initialised for the object's lifetime; main holds one around everything else.
class ProgramUnits {
  public:
    ProgramUnits() { InitProgramUnits(); }
    ~ProgramUnits() { FinalizeProgramUnits(); }
    ProgramUnits(const ProgramUnits&) = delete;
    ProgramUnits& operator=(const ProgramUnits&) = delete;
};
