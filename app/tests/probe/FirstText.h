// The first text a chat memo shows in a process, as the program shows its first one: shared by the
// probe of the test and the bench of the first text.
#pragma once

#include "KMemoView.h"

#include <QCoreApplication>
#include <QElapsedTimer>

// Greetings in scripts of every kind: Latin, Cyrillic, Greek, Arabic, Hebrew, Syriac, Thaana, the
// Indic ones, Sinhala, Thai, Khmer, N'Ko, Chinese, Japanese, Korean, and a few more.
inline const char* const kManyScripts =
    "Hello Привет Γειά σου مرحبا שלום ܫܠܡܐ ދިވެހި नमस्ते হ্যালো ਸਤਿ ਸ੍ਰੀ "
    "નમસ્તે ନମସ୍କାର வணக்கம் నమస్కారం ನಮಸ್ಕಾರ നമസ്കാരം ආයුබෝවන් สวัสดี "
    "សួស្តី ߊߟߎ 你好 こんにちは 안녕하세요 გამარჯობა Բარեւ ሰላም";

// The nanoseconds from appending the text to a shown memo to its paint.
inline qint64 FirstTextNs(const char* text) {
    TKMemo memo;
    memo.resize(800, 400);
    memo.show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    memo.AddParagraph();
    memo.AddText(text, 0, 11);
    memo.viewport()->repaint(); // laid out and painted, as the window shows it
    return t.nsecsElapsed();
}
