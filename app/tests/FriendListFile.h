// Friend list files for the tests, written in the table stream format.
#pragma once

#include "MemoryTable.h"

#include <QString>

#include <string>
#include <vector>

// Rows as texts in the program's own columns (IPstr, cname, count, status, mid), or with
// ownSchema false in two columns of another layout; an empty text leaves its field null.
inline void writeFriendList(const QString& path, const std::vector<std::vector<std::string>>& rows,
                            bool ownSchema = true) {
    TMemoryTable t;
    if (ownSchema) {
        t.AddField("IPstr", ftString, 40);
        t.AddField("cname", ftString, 40);
        t.AddField("count", ftInteger);
        t.AddField("status", ftInteger);
        t.AddField("mid", ftString, 40);
    } else {
        t.AddField("IPstr", ftString, 40);
        t.AddField("name", ftString, 40);
    }
    t.Open();
    for (auto& r : rows) {
        t.Append();
        for (size_t i = 0; i < r.size(); ++i) t.Fields(static_cast<int>(i))->SetAsString(r[i]);
        t.Post();
    }
    t.SaveToFile(path.toStdString());
}
