/*
 * Defines the three categories, each showing warnings and above by default.
 */
#include "AppLog.h"

Q_LOGGING_CATEGORY(lcUi, "corvane.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNet, "corvane.net", QtWarningMsg)
Q_LOGGING_CATEGORY(lcApp, "corvane.app", QtWarningMsg)
