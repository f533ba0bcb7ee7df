// Friend lists for the tests: files written in the table stream format, and rows read back.
#pragma once

#include "FriendStore.h"
#include "MemoryTable.h"
#include "Presence.h"

#include <QString>

#include <ostream>
#include <string>
#include <vector>

// Rows as texts in the program's own columns (IPstr, cname, count, status, mid), or with
// ownSchema false in two columns of another layout; an empty text leaves its field null.
inline void writeFriendList(const QString& path, const std::vector<std::vector<std::string>>& rows,
                            bool ownSchema = true) {
    TMemoryTable t;
    if (ownSchema) {
        TFriendStore::DefineFriendFields(t);
    } else {
        t.AddField("IPstr", ftString, kFriendFieldBytes);
        t.AddField("name", ftString, kFriendFieldBytes);
    }
    t.Open();
    for (auto& r : rows) {
        t.Append();
        for (size_t i = 0; i < r.size(); ++i)
            t.Fields(static_cast<int>(i))->SetAsString(r[i]);
        t.Post();
    }
    t.SaveToFile(path.toStdString());
}

// A friend row as the program keeps it.
struct FriendRow {
    std::string ip, cname;
    int count, status;
    std::string mid;
    bool operator==(const FriendRow&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const FriendRow& r) {
    return o << "{" << r.ip << "," << r.cname << "," << r.count << "," << r.status << "," << r.mid << "}";
}

// Every row of a friend table, opened first when it is not.
inline std::vector<FriendRow> rowsOf(TMemoryTable& t) {
    std::vector<FriendRow> out;
    if (!t.Active())
        t.Open();
    for (t.First(); !t.Eof(); t.Next())
        out.push_back({t.FieldByName("IPstr")->AsString(), t.FieldByName("cname")->AsString(),
                       t.FieldByName("count")->AsInteger(), t.FieldByName("status")->AsInteger(),
                       t.FieldByName("mid")->AsString()});
    return out;
}
