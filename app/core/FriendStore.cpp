#include "FriendStore.h"

#include "AppLog.h"
#include "MemoryTable.h"
#include "Presence.h"
#include "SafeOpen.h"
#include "Unicode.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

constexpr std::array<const char*, 5> kFriendColumns = {"IPstr", "cname", "count", "status", "mid"};

// The loaded definitions are the friend table's own (names without case, types, string sizes).
bool sameFields(const TFieldDefs& got, const TFieldDefs& want) {
    if (got.Count() != want.Count())
        return false;
    for (int i = 0; i < want.Count(); ++i) {
        int j = got.IndexOf(want[i].Name());
        if (j < 0 || got[j].DataType() != want[i].DataType())
            return false;
        if (want[i].DataType() == ftString && got[j].Size() != want[i].Size())
            return false;
    }
    return true;
}

// Every row's status field set to value.
template <class Value> void setEveryStatus(TMemoryTable& t, const Value& value) {
    if (!t.Active())
        return;
    for (t.First(); !t.Eof(); t.Next()) {
        t.Edit();
        if constexpr (std::is_integral_v<Value>)
            t.FieldByName("status")->SetAsInteger(value);
        else
            t.FieldByName("status")->SetAsString(value);
        t.Post();
    }
}

} // namespace

void TFriendStore::DefineFriendFields(TMemoryTable& t) {
    t.AddField("IPstr", ftString, kFriendFieldBytes);
    t.AddField("cname", ftString, kFriendFieldBytes);
    t.AddField("count", ftInteger);
    t.AddField("status", ftInteger);
    t.AddField("mid", ftString, kFriendFieldBytes);
}

void TFriendStore::DefineChatListFields(TMemoryTable& t) {
    t.AddField("IPstr", ftString, kFriendFieldBytes);
    t.AddField("cname", ftString, kFriendFieldBytes);
    t.AddField("status", ftString, 20);
    t.AddField("mid", ftString, kFriendFieldBytes);
}

TFriendStore::TFriendStore()
    : kbmuser_(std::make_unique<TMemoryTable>("kbmuser")),
      vt_chatlist_(std::make_unique<TMemoryTable>("vt_chatlist")) {
    DefineFriendFields(*kbmuser_);
    DefineChatListFields(*vt_chatlist_);
    vt_chatlist_->Open();
    // Every change of a row's address goes through a post or a delete; the table's own clearing
    // and closing through Clear and Load.
    kbmuser_->AfterPost = [this](TDataSet&) { publish(); };
    kbmuser_->AfterDelete = [this](TDataSet&) { publish(); };
    kbmuser_->AfterOpen = [this](TDataSet&) { publish(); };
    kbmuser_->AfterClose = [this](TDataSet&) { publish(); };
    // An open conversation without a friend row is shown at its own address.
    vt_chatlist_->AfterPost = [this](TDataSet&) { publish(); };
    vt_chatlist_->AfterDelete = [this](TDataSet&) { publish(); };
}

TFriendStore::~TFriendStore() = default;

void TFriendStore::Load(const QString& path) {
    if (!SomethingAt(QFile::encodeName(path).toStdString()))
        return; // opened by the first activation
    TMemoryTable& t = *kbmuser_;
    Batch batch(*this);
    answered_.clear();
    home_.clear();
    t.Open();
    QString why;
    try {
        TMemoryTable scratch("scratch");
        scratch.LoadFromFile(QFile::encodeName(path).toStdString(), true, true);
        if (sameFields(scratch.FieldDefs(), t.FieldDefs())) {
            scratch.Open();
            size_t taken = 0;
            for (scratch.First(); !scratch.Eof() && taken < kMaxFriends; scratch.Next(), ++taken) {
                t.Append();
                for (const char* n : kFriendColumns)
                    t.FieldByName(n)->SetData(scratch.FieldByName(n)->GetData());
                // What is shown is what the next save keeps: a file of an older run may hold
                // nicknames as they came.
                TField* cname = t.FieldByName("cname");
                if (!cname->IsNull())
                    cname->SetAsString(ShownNickname(cname->AsString()));
                t.Post();
            }
            if (const size_t rows = size_t(scratch.RecordCount()); rows > taken)
                qCWarning(lcApp).noquote()
                    << path << ":" << rows - taken << "friends past the first" << taken << "dropped";
        } else {
            why = QStringLiteral("its fields are not a friend list's");
        }
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    loadFailed_ = !why.isEmpty();
    if (loadFailed_) {
        qCWarning(lcApp).noquote() << "friend list" << path << "not loaded:" << why
                                   << "(it is kept aside at exit)";
        t.Clear();
    }
    SetAllOffline();
    t.First();
    publish();
}

// A friend list that was not taken at start goes aside under the first name it can take:
// path.bak (replacing an older backup file), else path.bak.1, path.bak.2...; it is never destroyed.
// Raises when none can be taken: the list is then not saved either.
void TFriendStore::setAside(const QString& path) {
    const QByteArray from = QFile::encodeName(path);
    QStringList tried;
    for (int n = 0; n <= kMaxBackups; ++n) {
        const QString to = path + ".bak" + (n ? "." + QString::number(n) : QString());
        const QByteArray target = QFile::encodeName(to);
        struct stat st {};
        // A backup file of its own kind is replaced; anything else is kept and the next name tried.
        if (::lstat(target.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            continue;
        if (::rename(from.constData(), target.constData()) == 0) {
            qCWarning(lcApp).noquote() << "friend list" << path << "kept aside as" << to;
            return;
        }
        tried << to + ": " + QString::fromUtf8(std::strerror(errno));
    }
    throw Exception("The friend list that could not be loaded cannot be kept aside (" +
                    tried.join("; ").toStdString() + "), so it is not replaced");
}

void TFriendStore::Save(const QString& path) {
    // A file that was not taken at start is kept aside rather than replaced.
    if (loadFailed_ && SomethingAt(QFile::encodeName(path).toStdString())) {
        setAside(path);
        loadFailed_ = false;
    }
    kbmuser_->Open();
    if (home_.empty()) {
        kbmuser_->SaveToFile(QFile::encodeName(path).toStdString(), true, true);
        return;
    }
    // A row that moved in this run is kept at the address it had before: when two hosts answer for
    // that friend in a later run, the row is the one there (and it follows the friend again once
    // that address no longer answers).
    TMemoryTable saved("kbmuser");
    saved.Assign(*kbmuser_);
    saved.Open();
    for (saved.First(); !saved.Eof(); saved.Next()) {
        const auto home = home_.find(saved.FieldByName("mid")->AsString());
        if (home == home_.end())
            continue;
        saved.Edit();
        saved.FieldByName("IPstr")->SetAsString(home->second);
        saved.Post();
    }
    saved.SaveToFile(QFile::encodeName(path).toStdString(), true, true);
}

bool TFriendStore::SetOnline(const std::string& ip, const std::string& nickname, const std::string& mid,
                             const std::string& ownIp) {
    if (Trim(ip).empty() || ip == ownIp)
        return false;
    if (!IsDottedIPv4(ip) || mid.empty() || mid.size() > kFriendFieldBytes || !RowFits(ip, mid))
        return false;
    std::string nick = ShownNickname(nickname);
    TMemoryTable& t = *kbmuser_;
    Batch batch(*this);
    t.Open();
    t.First();
    if (t.Locate("mid", mid)) {
        // A nickname learnt whole stays when a peer that sends ASCII gives it with '?'s.
        if (const std::string whole = t.FieldByName("cname")->AsString(); DegradedNickname(whole, nick))
            nick = whole;
        // A move is remembered from the address the row had before it; back there, it is not moved.
        if (const std::string was = t.FieldByName("IPstr")->AsString(); was != ip) {
            if (auto home = home_.find(mid); home == home_.end())
                home_.emplace(mid, was);
            else if (home->second == ip)
                home_.erase(home);
        }
        t.Edit();
    } else {
        t.Append();
        t.FieldByName("mid")->SetAsString(mid);
    }
    t.FieldByName("cname")->SetAsString(nick);
    t.FieldByName("status")->SetAsInteger(1);
    t.FieldByName("IPstr")->SetAsString(ip);
    answered_.insert(ip);
    t.Post();

    TMemoryTable& c = *vt_chatlist_;
    c.First();
    if (!c.Locate("mid", mid))
        return false;
    c.Edit();
    c.FieldByName("status")->SetAsString("1");
    c.FieldByName("cname")->SetAsString(nick);
    c.FieldByName("IPstr")->SetAsString(ip);
    c.Post();
    return true;
}

void TFriendStore::SetOffline(const std::string& mid, const std::string& ip) {
    const std::vector<Variant> key{mid, ip};
    if (kbmuser_->Active() && kbmuser_->Locate("mid;IPstr", key)) {
        kbmuser_->Edit();
        kbmuser_->FieldByName("status")->SetAsInteger(0);
        kbmuser_->Post();
    }
    if (vt_chatlist_->Locate("mid;IPstr", key)) {
        vt_chatlist_->Edit();
        vt_chatlist_->FieldByName("status")->SetAsString("0");
        vt_chatlist_->Post();
    }
}

void TFriendStore::SetAllOffline(bool conversations) {
    Batch batch(*this);
    setEveryStatus(*kbmuser_, 0);
    if (conversations)
        setEveryStatus(*vt_chatlist_, std::string("0"));
}

bool TFriendStore::IsOnline(const std::string& mid) {
    TMemoryTable& t = *kbmuser_;
    return t.Active() && t.Locate("mid", mid) && t.FieldByName("status")->AsInteger() == 1;
}

bool TFriendStore::IsOnlineAt(const std::string& mid, const std::string& ip) {
    TMemoryTable& t = *kbmuser_;
    return t.Active() && t.Locate("mid;IPstr", std::vector<Variant>{mid, ip}) &&
           t.FieldByName("status")->AsInteger() == 1;
}

std::optional<std::string> TFriendStore::NicknameOf(const std::string& mid) {
    return fieldOf(mid, "cname");
}

void TFriendStore::ClearUnread(const std::string& mid) {
    TMemoryTable& t = *kbmuser_;
    if (!t.Active() || !t.Locate("mid", mid))
        return;
    TField* count = t.FieldByName("count");
    if (!count->IsNull() && count->AsInteger() == 0)
        return;
    t.Edit();
    count->SetAsInteger(0);
    t.Post();
}

void TFriendStore::RaiseUnread(const std::string& mid) {
    TMemoryTable& t = *kbmuser_;
    if (!t.Active())
        return;
    t.First();
    if (!t.Locate("mid", mid))
        return;
    t.Edit();
    TField* count = t.FieldByName("count");
    count->SetAsInteger(count->AsInteger() + 1);
    t.Post();
}

std::optional<std::string> TFriendStore::OpenCurrent() {
    TMemoryTable& t = *kbmuser_;
    if (!t.Active() || t.RecordCount() == 0)
        return std::nullopt;
    t.Edit();
    t.FieldByName("count")->SetAsInteger(0);
    t.Post();
    return t.FieldByName("mid")->AsString();
}

namespace {

// A string cell of a stored record as text (its stored form: "" is a lone NUL); the cursor stays.
std::string_view cellText(std::string_view record, const TField* f) {
    std::string_view s = RecordCell(record, f->FieldNo() - 1).value_or(std::string_view());
    return s.size() == 1 && s[0] == '\0' ? std::string_view() : s;
}

} // namespace

bool TFriendStore::RowFits(const std::string& ip, const std::string& mid) {
    TMemoryTable& t = *kbmuser_;
    if (!t.Active())
        return true;
    const TField* ipField = t.FieldByName("IPstr");
    const TField* midField = t.FieldByName("mid");
    // Read from the store itself: the cursor stays where it is.
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    rows.reserve(t.Data().Records.size());
    for (std::string_view record : t.Data().Records)
        rows.emplace_back(cellText(record, ipField), cellText(record, midField));
    return FriendRowFits(rows, ip, mid);
}

void TFriendStore::DeleteCurrent() {
    if (kbmuser_->Active() && kbmuser_->RecordCount() > 0)
        kbmuser_->Delete();
}

void TFriendStore::Clear() {
    kbmuser_->Clear();
    answered_.clear();
    home_.clear();
    publish();
}

void TFriendStore::publish() {
    if (batch_ > 0) {
        dirty_ = true;
        return;
    }
    std::vector<std::string_view> friends;
    TShownPeers::Pairs shown;
    TMemoryTable& t = *kbmuser_;
    TMemoryTable& c = *vt_chatlist_;
    shown.reserve(t.Data().Records.size() + c.Data().Records.size());
    if (t.Active()) {
        const TField* ipField = t.FieldByName("IPstr");
        const TField* midField = t.FieldByName("mid");
        for (std::string_view record : t.Data().Records) {
            const std::string_view ip = cellText(record, ipField);
            if (answered_.find(ip) != answered_.end())
                friends.push_back(ip);
            shown.emplace_back(cellText(record, midField), ip); // the first row of a mid, as Locate finds it
        }
    }
    const auto rows = ptrdiff_t(shown.size());
    if (c.Active()) {
        const TField* ipField = c.FieldByName("IPstr");
        const TField* midField = c.FieldByName("mid");
        for (std::string_view record : c.Data().Records)
            shown.emplace_back(cellText(record, midField), cellText(record, ipField)); // after the rows
    }
    // What no row holds any longer is forgotten.
    if (answered_.size() > friends.size()) {
        answered_.clear();
        for (std::string_view ip : friends)
            answered_.emplace(ip);
    }
    if (!home_.empty())
        std::erase_if(home_, [&](const auto& h) {
            return std::none_of(shown.begin(), shown.begin() + rows,
                                [&](const auto& r) { return r.first == h.first; });
        });
    friendAddresses_->SetDotted(friends);
    shown_->Set(std::move(shown));
}

void TFriendStore::AddressAnswered(const std::string& ip) {
    if (answered_.find(ip) != answered_.end() || !Addresses().count(ip))
        return;
    answered_.insert(ip);
    publish();
}

void TFriendStore::AddressFailed(const std::string& ip) {
    if (answered_.erase(ip))
        publish();
}

bool TFriendStore::IsRowAddress(const std::string& ip) {
    if (std::any_of(home_.begin(), home_.end(), [&](const auto& h) { return h.second == ip; }))
        return true;
    TMemoryTable& t = *kbmuser_;
    if (!t.Active())
        return false;
    const TField* ipField = t.FieldByName("IPstr");
    // Asked for every announcement: read from the store itself, nothing made.
    return std::any_of(t.Data().Records.begin(), t.Data().Records.end(),
                       [&](std::string_view record) { return cellText(record, ipField) == ip; });
}

std::optional<std::string> TFriendStore::HomeOf(const std::string& mid) const {
    const auto it = home_.find(mid);
    if (it == home_.end())
        return std::nullopt;
    return it->second;
}

std::unordered_set<std::string> TFriendStore::Addresses() {
    std::unordered_set<std::string> out;
    TMemoryTable& t = *kbmuser_;
    if (!t.Active())
        return out;
    const TField* ipField = t.FieldByName("IPstr");
    for (std::string_view record : t.Data().Records)
        out.emplace(cellText(record, ipField));
    return out;
}

std::optional<std::string> TFriendStore::AddressOf(const std::string& mid) {
    return fieldOf(mid, "IPstr");
}

std::optional<std::string> TFriendStore::fieldOf(const std::string& mid, const char* field) {
    if (!kbmuser_->Active())
        return std::nullopt;
    const Variant listed = kbmuser_->Lookup("mid", Variant(mid), field);
    if (listed.IsNull())
        return std::nullopt;
    return VarToStr(listed);
}

bool TFriendStore::Choose(const std::optional<std::string>& mid) {
    if (!mid)
        return true; // no row was chosen: the current one, as ever
    TMemoryTable& t = *kbmuser_;
    if (!t.Active())
        return false;
    t.CheckBrowseMode();
    if (t.RecNo() > 0 && t.FieldByName("mid")->AsString() == *mid)
        return true;
    return t.Locate("mid", *mid);
}

void TFriendStore::AddConversation(const std::string& mid, const std::string& ip,
                                   const std::string& nickname) {
    TMemoryTable& c = *vt_chatlist_;
    c.Append();
    c.FieldByName("mid")->SetAsString(mid);
    c.FieldByName("cname")->SetAsString(nickname);
    c.FieldByName("IPstr")->SetAsString(ip);
    c.Post();
}

void TFriendStore::DeleteConversation(const std::string& mid) {
    vt_chatlist_->First();
    if (vt_chatlist_->Locate("mid", mid))
        vt_chatlist_->Delete();
}

TFriendStore::KeepCursor::KeepCursor(TFriendStore& store) : table_(*store.kbmuser_) {
    if (table_.Active() && table_.State() == dsBrowse && table_.RecNo() > 0)
        mid_ = table_.FieldByName("mid")->AsString();
    table_.DisableControls();
}

TFriendStore::KeepCursor::~KeepCursor() {
    try {
        if (mid_ && table_.Active() && table_.State() == dsBrowse &&
            table_.FieldByName("mid")->AsString() != *mid_)
            table_.Locate("mid", *mid_);
    } catch (const std::exception& e) {
        qCInfo(lcApp) << "friend cursor not put back:" << e.what();
    }
    table_.EnableControls();
}
