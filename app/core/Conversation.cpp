/*
 * Holds one peer's conversation. It adds header and text lines and scaled pictures to a contents
 * model, and it sends through the messenger's client module. Own lines appear only after a send
 * succeeded. Every change in the bytes the contents hold is reported to the messenger's shared
 * bound under the peer's mid and address, and the destructor reports zero. SaveChatLog writes the
 * contents as RTF into chatlog/<nickname>/ under the program folder, under a name not yet taken,
 * and stops early whenever the caller's time check says time is up.
 */
#include "Conversation.h"

#include "AppLog.h"
#include "ConversationBound.h"
#include "FileMapping.h"
#include "Limits.h"
#include "Messenger.h"
#include "Presence.h"
#include "SafeOpen.h"
#include "ScopeExit.h"
#include "Unicode.h"
#include "serverm.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

// Line styles of the conversation: colours as 0xRRGGBB, sizes in points.
constexpr uint32_t kOwnHeaderColor = 0x0000FF;
constexpr uint32_t kPeerHeaderColor = 0x008000;
constexpr uint32_t kTextColor = 0x000000;
constexpr double kHeaderSize = 10;
constexpr double kTextSize = 11;
// Bytes of a nickname kept as a path component, cut by UTF8Prefix.
constexpr size_t kMaxComponentBytes = 200;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// Slashes, backslashes and control bytes become '_', so "a/b" gives "a_b"; "", "." or ".." become
// "_", so the component never names its own folder or the parent.
std::string ChatLogComponent(std::string_view nickname) {
    std::string out(UTF8Prefix(nickname, kMaxComponentBytes));
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    if (out.empty() || out == "." || out == "..")
        out = "_";
    return out;
}

QString ChatLogFileName(const QString& folder, const std::string& nickname, const QDateTime& time) {
    const QString base = folder + q(ChatLogComponent(nickname)) + "_" + time.toString("yyyy-MM-dd-HH-mm-ss");
    QString name = base + ".rtf";
    // base.rtf is tried first, then base_1.rtf, base_2.rtf and so on, until no entry exists.
    // SaveChatLog still handles a name taken after this probe.
    for (int n = 1; SomethingAt(QFile::encodeName(name).toStdString()); ++n)
        name = base + "_" + QString::number(n) + ".rtf";
    return name;
}

TConversation::TConversation(TMessenger& core, std::string mid, std::string ip, std::string nickname)
    : mid_(std::move(mid)), IPstr_(std::move(ip)), cname_(std::move(nickname)), core_(core),
      bound_(core.SharedBound()) {
    // What the conversation holds bounds what its peer may still send.
    connect(&contents_, &TKMemoContents::heldBytesChanged, this,
            [this](qint64 bytes) { bound_->SetHeld(mid_, IPstr_, this, bytes); });
}

TConversation::~TConversation() {
    // Reporting zero removes the conversation's bytes from the shared bound.
    bound_->SetHeld(mid_, this, 0);
}

std::string TConversation::now() const {
    return core_.Services().world.Now().toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

// ---- Lines ------------------------------------------------------------------------------

void TConversation::ShowPeerMessage(const std::string& text) {
    contents_.AddParagraph();
    // The peer's header, with nickname and time, goes in the peer colour, and the text follows
    // indented in its own paragraph.
    contents_.AddText(cname_ + " " + now(), kPeerHeaderColor, kHeaderSize);
    contents_.AddParagraph();
    contents_.AddText("  " + text, kTextColor, kTextSize);
    emit scrolledToEnd();
}

void TConversation::AddTextParagraph(const std::string& text) {
    contents_.AddParagraph();
    contents_.AddText(text);
}

void TConversation::SetPictureWidth(int width) {
    // Kept at least 1 so that a picture never scales to zero width.
    pictureWidth_ = std::max(1, width);
}

void TConversation::InsertPicture(const QImage& picture, std::string bytes, TKMemoImageFormat format) {
    if (picture.isNull() || picture.width() <= 0)
        return; // nothing to show, and no width to scale by
    // Wide pictures shrink and keep their proportions: 1600×900 with a width of 400 gives w 400
    // and h round(400/1600×900) = 225; narrower pictures keep their own size.
    const int w = std::min(picture.width(), pictureWidth_);
    const int h = static_cast<int>(std::nearbyint(double(w) / picture.width() * picture.height()));
    contents_.AddParagraph();
    contents_.AddImage(picture, w, h, std::move(bytes), format);
    emit scrolledToEnd();
}

// Returns false when inTime reports time is up: before the folders are opened, while the RTF is
// made, or while it is written. Returns true once a file is written. Throws when a folder or the
// file fails, or when all names are taken.
bool TConversation::SaveChatLog(const std::function<bool()>& inTime) {
    const QString programFolder = core_.Services().world.programFolder;
    const QString folder = programFolder + "chatlog/" + q(ChatLogComponent(cname_)) + "/";
    if (inTime && !inTime())
        return false;
    // Its folders, from the program folder down, never through a link.
    std::string why;
    // The descriptor is closed on every path out by closeDir below.
    const int dir = OpenFolderBelow(QFile::encodeName(programFolder).toStdString(),
                                    {"chatlog", ChatLogComponent(cname_)}, true, &why);
    if (dir < 0)
        throw Exception("无法创建文件夹 \"" + folder.toStdString() + "\": " + why);
    ScopeExit closeDir{[dir] { ::close(dir); }};
    // A large log is written out over seconds: the time is asked as it is made, too.
    const std::optional<std::string> rtf = contents_.ToRTF(inTime);
    if (!rtf)
        return false;
    // A name taken meanwhile (by another save or anything put there) is passed over.
    constexpr int kTries = 16;
    for (int tries = 0; tries < kTries; ++tries) {
        // Each try asks the clock again, and ChatLogFileName passes over existing names; Taken
        // moves on to the next try, and after 16 tries the exception below is thrown.
        const QString name = ChatLogFileName(folder, cname_, core_.Services().world.Now());
        // Only the file-name part is written, relative to the open folder descriptor.
        switch (WriteNewFileAt(dir, QFile::encodeName(QFileInfo(name).fileName()).toStdString(), *rtf, &why,
                               inTime)) {
        case TNewFileOutcome::Written:
            return true;
        case TNewFileOutcome::OutOfTime:
            return false;
        case TNewFileOutcome::Failed:
            throw Exception("无法写入文件 \"" + name.toStdString() + "\": " + why);
        case TNewFileOutcome::Taken:
            break;
        }
    }
    throw Exception("无法在 \"" + folder.toStdString() + "\" 中写入会话记录: 所有名称都已被占用");
}

bool TConversation::SavesWithoutAsking() const {
    return core_.Settings().SaveChatLog();
}

void TConversation::SetOnline() {
    peerstatus_ = TPeerStatus::Online;
    emit sendingChanged(true);
}

void TConversation::SetOffline() {
    peerstatus_ = TPeerStatus::Offline;
    emit sendingChanged(false);
}

void TConversation::SetPeer(const std::string& ip, const std::string& nickname) {
    // An unchanged peer emits nothing.
    if (ip == IPstr_ && nickname == cname_)
        return;
    IPstr_ = ip;
    cname_ = nickname;
    // The bound is keyed by address too, so the held bytes are reported again under the new one.
    bound_->SetHeld(mid_, IPstr_, this, contents_.HeldBytes());
    emit peerChanged();
}

void TConversation::SetOnScreen(bool on) {
    // Nothing happens when the state already matches. Hiding a conversation that is still New
    // keeps it New. Showing it tells the messenger it was seen.
    if (on == (showstate_ == TShowState::OnScreen) || (!on && showstate_ == TShowState::New))
        return;
    showstate_ = on ? TShowState::OnScreen : TShowState::OffScreen;
    if (on)
        core_.Seen(mid_);
}

bool TConversation::Close(QWidget* parent) {
    return core_.CloseConversation(mid_, parent);
}

// ---- Sends ------------------------------------------------------------------------------

// The client module's result text as an outcome; a call the exit ended is told apart.
TSendOutcome TConversation::outcome(const std::string& result) const {
    // An empty result means sent; otherwise the client module's cancelled flag, then its
    // interrupted flag, choose the outcome, else Failed.
    if (result.empty())
        return TSendOutcome::Sent;
    if (core_.Dataserverm().Cancelled())
        return TSendOutcome::Cancelled;
    return core_.Dataserverm().Interrupted() ? TSendOutcome::Interrupted : TSendOutcome::Failed;
}

TSendOutcome TConversation::SendText(const std::string& typed) {
    // Offline is checked before the text, and text that is only whitespace gives Nothing.
    if (peerstatus_ == TPeerStatus::Offline)
        return TSendOutcome::Offline;
    if (Trim(typed).empty())
        return TSendOutcome::Nothing;
    const Thostinfo& me = core_.hostinfo;
    const TSendOutcome sent =
        outcome(core_.Dataserverm().send_message(typed, me.nickname, me.ip, me.mid, IPstr_));
    // On any failure the conversation gets no line.
    if (sent != TSendOutcome::Sent)
        return sent;
    contents_.AddParagraph();
    contents_.AddText(me.nickname + " " + now(), kOwnHeaderColor, kHeaderSize);
    contents_.AddParagraph();
    contents_.AddText("  " + typed, kTextColor, kTextSize);
    emit scrolledToEnd();
    return sent;
}

TSendOutcome TConversation::SendFile(const QString& fileName, std::string& bare) {
    // On Nothing, bare is left as it was.
    if (Trim(fileName.toStdString()).empty() || IPstr_.empty())
        return TSendOutcome::Nothing;
    const QFileInfo file(fileName);
    bare = file.fileName().toStdString();
    // Too large or unreadable: nothing is sent.
    auto notSent = [&](const QString& why) {
        qCWarning(lcApp).noquote() << "file" << fileName << "not sent:" << why;
        return TSendOutcome::Failed;
    };
    if (!file.isFile())
        return notSent(file.exists() ? QStringLiteral("it is not a file") : QStringLiteral("it is missing"));
    // The size is checked here and again after mapping, because the file may grow between the two.
    if (file.size() > kMaxFileBytes)
        return notSent(QStringLiteral("it is larger than %1 bytes").arg(kMaxFileBytes));
    // Declared before contents, so the stream that borrows these bytes is destroyed first.
    std::unique_ptr<TFileMapping> mapped; // the file's bytes, until the call has ended
    TROBinaryMemoryStream contents;
    try {
        mapped = std::make_unique<TFileMapping>(QFile::encodeName(fileName).toStdString());
        contents.BorrowMemory(mapped->data(), mapped->size());
    } catch (const std::exception& e) {
        return notSent(QString::fromUtf8(e.what()));
    }
    if (contents.Size() > kMaxFileBytes)
        return notSent(QStringLiteral("it has grown past %1 bytes").arg(kMaxFileBytes));
    const Thostinfo& me = core_.hostinfo;
    // Only the file goes here; the chat line and the text naming the file come from FileSent.
    return outcome(core_.Dataserverm().send_file(&contents, IPstr_, bare, me.nickname, me.ip, me.mid, cname_));
}

void TConversation::FileSent(const std::string& bare) {
    const Thostinfo& me = core_.hostinfo;
    AddTextParagraph(me.nickname + ">" + "向" + cname_ + "发送了文件:" + bare);
    emit scrolledToEnd();
    // The file has already gone, so a failure of this text is only logged.
    const std::string result =
        core_.Dataserverm().send_message("向你发送了文件:" + bare, me.nickname, me.ip, me.mid, IPstr_);
    if (!result.empty())
        qCWarning(lcApp).noquote() << "the text naming the sent file" << QString::fromStdString(bare)
                                   << "did not reach" << QString::fromStdString(IPstr_) + ":"
                                   << QString::fromStdString(result);
}

TSendOutcome TConversation::SendPicture(const QByteArray& jpeg) {
    // Only sends; the picture is shown by AddOwnCapture.
    TROBinaryMemoryStream stream(std::string_view(jpeg.constData(), static_cast<size_t>(jpeg.size())));
    const Thostinfo& me = core_.hostinfo;
    return outcome(core_.Dataserverm().send_image(IPstr_, &stream, me.nickname, me.ip, me.mid));
}

void TConversation::AddOwnCapture(const QByteArray& jpeg) {
    AddTextParagraph(core_.hostinfo.nickname + ">:");
    // The JPEG bytes go along with the picture, so the contents keep them as they are.
    InsertPicture(QImage::fromData(jpeg), jpeg.toStdString(), TKMemoImageFormat::JPEG);
}
