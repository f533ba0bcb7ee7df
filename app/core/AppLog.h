// The program's logging categories, all off by default (QT_LOGGING_RULES="corvane.*.info=true"
// turns them on): corvane.ui every box, question and balloon; corvane.net calls and sockets that
// failed; corvane.app the rest that failed without the user being told.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcNet)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
