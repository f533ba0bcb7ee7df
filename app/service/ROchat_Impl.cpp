#include "ROchat_Impl.h"

#include "AppLog.h"
#include "FileMapping.h"
#include "FreeSpace.h"
#include "Limits.h"
#include "Presence.h"
#include "ROtvchat_Invk.h"
#include "SafeOpen.h"
#include "ScopeExit.h"
#include "Unicode.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::shared_ptr<TROClassFactory> gFactory;

// A text or picture is shown as two paragraphs of its conversation: the sender's line and itself.
constexpr int64_t kShownParagraphs = 2 * kConversationParagraphBytes;

// A received file refused or not stored: the line that says why, and the call's result.
std::string refused(const QString& target, const QString& why) {
    qCInfo(lcNet).noquote() << "received file" << target << "not stored:" << why;
    return "error";
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The names a received file tries before it is refused.
constexpr int kReceivedNameTries = 1000;

// Which file is at name in dir, or nothing when no regular file is there.
std::optional<TStrangersFiles::FileId> fileAt(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return TStrangersFiles::FileId{uint64_t(st.st_dev), uint64_t(st.st_ino),
                                   int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// A stranger's file of this run at name moves to its first free name: a friend's file comes with it.
void yieldName(int dir, const QString& folder, const std::string& name, TStrangersFiles& strangers) {
    const auto at = fileAt(dir, name);
    if (!at || !strangers.Holds(name, *at))
        return;
    std::string why;
    const std::string moved = RenameToFreeName(dir, name, name, kReceivedNameTries, &why);
    if (moved.empty()) {
        qCInfo(lcNet).noquote() << "stranger's received file" << folder + QFile::decodeName(name.c_str())
                                << "keeps its name:" << QString::fromStdString(why);
        return;
    }
    strangers.Forget(name);
    if (const auto now = fileAt(dir, moved))
        strangers.Named(moved, *now);
    qCInfo(lcNet).noquote() << "stranger's received file" << folder + QFile::decodeName(name.c_str())
                            << "moved to" << QFile::decodeName(moved.c_str())
                            << "for a friend's file of that name";
}

// A file made in the folder dir as tmp takes the first free name of name: "" when it did, else
// "error" and it is gone. A stranger's (strangers) is noted under the name it took; for a friend's,
// a stranger's file of this run at name gives it way (yielding).
std::string takeFreeName(int dir, const QString& folder, const std::string& tmp, const std::string& name,
                         TStrangersFiles* strangers, TStrangersFiles* yielding) {
    if (yielding)
        yieldName(dir, folder, name, *yielding);
    std::string why;
    const std::string taken = RenameToFreeName(dir, tmp, name, kReceivedNameTries, &why);
    if (!taken.empty()) {
        if (taken != name)
            qCInfo(lcNet).noquote() << "received file"
                                    << folder + QFile::decodeName(QByteArray::fromStdString(name))
                                    << "stored as" << QFile::decodeName(QByteArray::fromStdString(taken))
                                    << "beside the file of that name";
        if (const auto at = strangers ? fileAt(dir, taken) : std::nullopt)
            strangers->Named(taken, *at);
        else if (yielding)
            yielding->Forget(taken);
        return "";
    }
    if (::unlinkat(dir, tmp.c_str(), 0) != 0)
        qCInfo(lcNet).noquote() << "received file's temporary" << folder + QString::fromStdString(tmp)
                                << "not removed:" << systemError();
    return refused(folder + QFile::decodeName(QByteArray::fromStdString(name)), QString::fromStdString(why));
}

// When the received bytes arrived as a temporary file of their own on the folder's file system,
// that file becomes the received one without a byte copied: "" or "error". Nothing when they did
// not.
std::optional<std::string> StoreArrivedFile(int dir, const QString& folder, const std::string& name,
                                            TROBinaryMemoryStream& afile, TStrangersFiles* strangers,
                                            TStrangersFiles* yielding) {
    static std::atomic<uint64_t> count{0};
    const std::string hidden = ".receiving-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
    const int64_t size = afile.Size();
    constexpr unsigned kMode = 0644; // as a written one gets
    if (size == 0 || !TTempFileBytes::MoveOut(afile.Memory(), size_t(size), dir, hidden, kMode))
        return std::nullopt;
    afile.SetPosition(size); // its bytes are gone
    // They are on the disk already: only the margins are checked, its file counted.
    if (const FreeSpaceClaim margin(folder, 0, 0); !margin) {
        ::unlinkat(dir, hidden.c_str(), 0);
        return refused(folder + QFile::decodeName(QByteArray::fromStdString(name)),
                       QStringLiteral("it would leave less free space or fewer files than the margin"));
    }
    return takeFreeName(dir, folder, hidden, name, strangers, yielding);
}

} // namespace

TStrangersFiles::TStrangersFiles(int64_t bytes, int64_t files) : bytes_(bytes), files_(files) {}

bool TStrangersFiles::Take(int64_t bytes) {
    std::lock_guard lock(mutex_);
    if (heldFiles_ + 1 > files_ || bytes > bytes_ - heldBytes_)
        return false;
    ++heldFiles_;
    heldBytes_ += bytes;
    return true;
}

void TStrangersFiles::Give(int64_t bytes) {
    std::lock_guard lock(mutex_);
    --heldFiles_;
    heldBytes_ -= bytes;
}

int64_t TStrangersFiles::Bytes() const {
    std::lock_guard lock(mutex_);
    return heldBytes_;
}

int64_t TStrangersFiles::Files() const {
    std::lock_guard lock(mutex_);
    return heldFiles_;
}

void TStrangersFiles::Named(const std::string& name, const FileId& file) {
    std::lock_guard lock(mutex_);
    if (names_.count(name) || int64_t(names_.size()) < files_)
        names_[name] = file;
}

bool TStrangersFiles::Holds(const std::string& name, const FileId& file) const {
    std::lock_guard lock(mutex_);
    const auto it = names_.find(name);
    return it != names_.end() && it->second == file;
}

void TStrangersFiles::Forget(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.erase(name);
}

std::string StoreReceivedFile(const QString& folder, TROBinaryMemoryStream* afile,
                              const std::string& filename, TStrangersFiles* strangers,
                              TStrangersFiles* yielding) {
    if (!afile)
        throw EROException("No file contents to store");
    // The folder, opened from the program folder down without following a link, made when missing.
    const QString path = QDir::cleanPath(folder);
    const int slash = int(path.lastIndexOf('/'));
    std::string why;
    const int dir = OpenFolderBelow(
        QFile::encodeName(slash < 0 ? QStringLiteral(".") : path.left(slash + 1)).toStdString(),
        {QFile::encodeName(path.mid(slash + 1)).toStdString()}, true, &why);
    if (dir < 0) {
        qCWarning(lcNet).noquote() << "received files are not stored in" << folder << ":"
                                   << QString::fromStdString(why);
        throw EROException(Format("Cannot create the folder %s", {folder.toStdString()}));
    }
    ScopeExit closeDir{[dir] { ::close(dir); }};
    const auto name = ReceivedFileName(filename);
    if (!name)
        return refused(QString::fromStdString(filename), QStringLiteral("the name is refused"));
    const QString target = QDir(folder).filePath(QFile::decodeName(QByteArray::fromStdString(*name)));
    const int64_t size = afile->Size();
    if (size > kMaxFileBytes)
        return refused(target, QStringLiteral("it is larger than %1 bytes").arg(kMaxFileBytes));
    // What strangers store counts in their total, and goes back when it is not stored.
    if (strangers && !strangers->Take(size))
        return refused(target,
                       QStringLiteral("strangers' files of this run hold %1 bytes in %2 files already")
                           .arg(strangers->Bytes())
                           .arg(strangers->Files()));
    std::string result = "error";
    ScopeExit giveBack{[&] {
        if (strangers && !result.empty())
            strangers->Give(size);
    }};
    if (auto moved = StoreArrivedFile(dir, folder, *name, *afile, strangers, yielding))
        return result = *moved;
    const auto* data = reinterpret_cast<const char*>(afile->Memory());
    const FreeSpaceClaim room(folder, size);
    if (!room)
        return refused(target,
                       QStringLiteral("it would leave less free space or fewer files than the margin"));
    // Written beside its name and given the first free name once complete, so that a failed
    // transfer never leaves half a file under a name. Not forced to disk: that would take longer
    // than the transfer itself.
    std::string tmp;
    const int out = CreateTempFileAt(dir, ".receiving-", tmp, &why);
    if (out < 0)
        return refused(target, QStringLiteral("no temporary file: ") + QString::fromStdString(why));
    auto failed = [&](const QString& what) {
        ::close(out);
        ::unlinkat(dir, tmp.c_str(), 0);
        return refused(target, what);
    };
    int64_t done = 0;
    int source = -1;
    if (int64_t offset = 0; size > 0 && TTempFileBytes::FileOf(data, size_t(size), source, offset)) {
        // The bytes arrived into a temporary file: the system copies them from there.
        auto at = off_t(offset);
        while (done < size) {
            const ssize_t n = ::copy_file_range(source, &at, out, nullptr, size_t(size - done), 0);
            if (n <= 0)
                break; // the rest is written from memory
            done += n;
        }
    }
    while (done < size) {
        const ssize_t n = ::write(out, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return failed(QStringLiteral("write: ") +
                          (n < 0 ? systemError() : QStringLiteral("nothing written")));
        done += n;
    }
    afile->SetPosition(size);
    if (::fchmod(out, 0644) != 0)
        qCInfo(lcNet).noquote() << "received file" << target
                                << "keeps its temporary file's permissions:" << systemError();
    if (::close(out) != 0) {
        const QString error = systemError();
        ::unlinkat(dir, tmp.c_str(), 0);
        return refused(target, QStringLiteral("close: ") + error);
    }
    return result = takeFreeName(dir, folder, tmp, *name, strangers, yielding);
}

TPictureDecodeBudget::TPictureDecodeBudget(int64_t limit, int64_t perSource,
                                           std::shared_ptr<const TFriendAddresses> friends, int64_t strangers)
    : limit_(limit), perSource_(perSource), strangers_(strangers), friends_(std::move(friends)) {}

bool TPictureDecodeBudget::Take(const std::string& source, int64_t n) {
    const bool fromFriend = friends_ && !source.empty() && friends_->Has(source);
    std::unique_lock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveWayMs);
    bool waiting = false; // counted in friendsWaiting_
    ScopeExit stopWaiting{[&] { friendsWaiting_ -= waiting ? 1 : 0; }};
    bool asFriend = fromFriend;
    for (;;) {
        // A source's decodes count as the first of them began: a friend's, or a stranger's.
        auto it = source.empty() ? bySource_.end() : bySource_.find(source);
        asFriend = it == bySource_.end() ? fromFriend : it->second.fromFriend;
        if ((it == bySource_.end() ? 0 : it->second.bytes) + n > perSource_)
            return false;
        if (!asFriend && (friendsWaiting_ > 0 || strangersHeld_ + n > strangers_))
            return false;
        if (held_ + n <= limit_)
            break;
        // Short: strangers' decodes end soon and give way, friends' hold.
        if (!asFriend || strangersHeld_ == 0)
            return false;
        friendsWaiting_ += waiting ? 0 : 1;
        waiting = true;
        if (given_.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
    if (!source.empty()) {
        Holding& h = bySource_[source];
        if (h.bytes == 0)
            h.fromFriend = asFriend;
        h.bytes += n;
    }
    held_ += n;
    strangersHeld_ += asFriend ? 0 : n;
    return true;
}

void TPictureDecodeBudget::Give(const std::string& source, int64_t n) {
    std::lock_guard lock(mutex_);
    held_ -= n;
    bool fromFriend = false;
    if (auto it = bySource_.find(source); it != bySource_.end()) {
        fromFriend = it->second.fromFriend;
        if ((it->second.bytes -= n) <= 0)
            bySource_.erase(it);
    }
    if (!fromFriend)
        strangersHeld_ -= n;
    given_.notify_all();
}

int64_t TPictureDecodeBudget::Held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

int64_t TPictureDecodeBudget::HeldBy(const std::string& source) const {
    std::lock_guard lock(mutex_);
    auto it = bySource_.find(source);
    return it == bySource_.end() ? 0 : it->second.bytes;
}

int64_t TPictureDecodeBudget::HeldByStrangers() const {
    std::lock_guard lock(mutex_);
    return strangersHeld_;
}

int TPictureDecodeBudget::FriendsWaiting() const {
    std::lock_guard lock(mutex_);
    return friendsWaiting_;
}

QImage DecodePicture(TROBinaryMemoryStream* img, std::string* format, TPictureDecodeBudget& budget,
                     const std::string& source) {
    if (!img)
        throw EROException("No picture");
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(img->Memory()), qsizetype(img->Size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);                // under the allocation limit set at start-up
    const QByteArray detected = reader.format(); // before reading, while the device is at its start
    // Charged at the size the header declares (an unscaled decode's pixels), or at the allocation
    // limit when the header says none.
    const int64_t limitBytes = int64_t(kPictureAllocationLimitMB) << 20;
    const QSize declared = reader.size();
    int64_t charge = limitBytes;
    if (declared.isValid() && !declared.isEmpty()) {
        charge = int64_t(declared.width()) * declared.height() * 4;
        // A scaled decode would otherwise pass a size the allocation limit refuses.
        if (charge > limitBytes)
            throw EROException("The picture is too large");
        const QSize box(kMaxPictureCopySide, kMaxPictureCopySide);
        if (declared.width() > box.width() || declared.height() > box.height())
            reader.setScaledSize(declared.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    if (!budget.Take(source, charge))
        throw EROException("Too many pictures are being decoded. Try again later.");
    ScopeExit give{[&] { budget.Give(source, charge); }};
    QImage picture = reader.read();
    if (picture.isNull()) {
        const QString why = reader.errorString();
        throw EROException(why.isEmpty() ? std::string("Unable to read the picture") : why.toStdString());
    }
    if (format)
        *format = detected.toStdString();
    return picture;
}

// ---- TROchat -----------------------------------------------------------------------------

TROchat::TROchat(std::shared_ptr<const TROchatContext> aContext, std::optional<std::string> aClientAddress)
    : context_(std::move(aContext)), clientAddress_(std::move(aClientAddress)) {}

void TROchat::GetDispatchInfo(IROTransport* aTransport, IROMessage& aMessage) {
    if (auto* tcp = dynamic_cast<IROTCPTransport*>(aTransport))
        clientAddress_ = tcp->GetClientAddress();
    if (auto* run = dynamic_cast<TChatMessage*>(&aMessage); run && !context_)
        context_ = run->Context();
}

const TROchatContext& TROchat::context() const {
    if (!context_)
        throw EROException("No run of the program serves this call");
    return *context_;
}

void TROchat::checkCaller(const std::string& cip) const {
    CheckCaller(cip, clientAddress_.value_or(""));
}

void TROchat::checkShown(const std::string& mid, const std::string& ip) const {
    if (context().shown && !context().shown->Shows(mid, ip))
        throw EROException("Not shown: no friend of this machine id is listed at this address");
}

namespace {

// What a caller says of itself, as far as the GUI thread takes it: the nickname as it is shown (cut
// to a friend row's size); a machine id longer than a row's names no friend and is refused.
std::string callerNickname(const std::string& cname) {
    return ShownNickname(cname);
}

std::string callerMachineId(const std::string& cmid) {
    if (cmid.size() > kFriendFieldBytes)
        throw EROException("Machine id too long");
    return cmid;
}

} // namespace

std::unique_ptr<TROBinaryMemoryStream> TROchat::downloadFile(const std::string&) {
    return nullptr;
}

std::string TROchat::OnlyUploadFile(const std::u16string&, TROBinaryMemoryStream*) {
    return {};
}

std::u16string TROchat::getmessage(const std::string& msg, const std::string& cname,
                                   const std::u16string& cip, const std::u16string& cmid) {
    const std::string ip = UTF8Encode(cip);
    checkCaller(ip);
    if (msg.size() > kMaxTextBytes)
        throw EROException("Text too long");
    const std::string mid = callerMachineId(UTF8Encode(cmid));
    checkShown(mid, ip);
    TConversationCharge charge(context().conversations, mid, ip, int64_t(msg.size()) + kShownParagraphs);
    if (context().handOver) {
        context().handOver->QueueMessage(msg, callerNickname(cname), ip, mid);
        charge.Handed();
    }
    return {};
}

std::string TROchat::sendfile(TROBinaryMemoryStream* afile, const std::string& filename, const std::string&,
                              const std::u16string& cip, const std::u16string&) {
    const std::string ip = UTF8Encode(cip);
    checkCaller(ip);
    const bool fromFriend = context().friends->Has(ip);
    TStrangersFiles* strangers = context().strangersFiles.get();
    return StoreReceivedFile(context().programFolder + kReceivedFilesFolder, afile, filename,
                             fromFriend ? nullptr : strangers, fromFriend ? strangers : nullptr);
}

std::u16string TROchat::sendimage(const std::u16string&, TROBinaryMemoryStream* img, const std::string& cname,
                                  const std::u16string& cip, const std::string& cmid) {
    const std::string ip = UTF8Encode(cip);
    checkCaller(ip);
    const std::string mid = callerMachineId(cmid);
    checkShown(mid, ip);
    std::string format;
    // Charged to the caller's address, checked above: its share of the budget, not the others'.
    QImage picture = DecodePicture(img, &format, *context().pictures, ip);
    // The bytes as they came go with a JPEG or PNG picture, for the chat log; other kinds go as PNG
    // of the decoded copy, made here rather than on the GUI thread.
    std::string bytes;
    if (format == "jpeg" || format == "png") {
        bytes.assign(reinterpret_cast<const char*>(img->Memory()), size_t(img->Size()));
    } else {
        QByteArray png;
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        if (picture.save(&out, "PNG")) {
            bytes = png.toStdString();
            format = "png";
        } else {
            format.clear();
        }
    }
    TConversationCharge charge(context().conversations, mid, ip,
                               int64_t(bytes.size()) + picture.sizeInBytes() + kShownParagraphs);
    if (context().handOver) {
        context().handOver->QueuePicture(std::move(picture), callerNickname(cname), ip, mid, std::move(bytes),
                                         std::move(format));
        charge.Handed();
    }
    return {};
}

std::string TROchat::getanswer(const std::string& cname, const std::u16string& cip,
                               const std::u16string& cmid) {
    const std::string ip = UTF8Encode(cip);
    checkCaller(ip);
    const std::string mid = callerMachineId(UTF8Encode(cmid));
    if (context().handOver)
        context().handOver->QueueAnswer(callerNickname(cname), ip, mid, kAnswerListedWait);
    return {};
}

std::string TROchat::online_notice(const std::string&, const std::u16string&, const std::u16string&) {
    return {};
}

IInterfacePtr Create_ROchat() {
    return std::make_shared<TROchat>();
}

void InitROchat_Impl() {
    // Process-wide, so set once here and never from the connection threads that decode.
    QImageReader::setAllocationLimit(kPictureAllocationLimitMB);
    if (!gFactory)
        gFactory =
            TROClassFactory::Create(kROchatInterfaceName, &Create_ROchat, InvokerClassOf<TROchat_Invoker>());
}

void FinalizeROchat_Impl() {
    if (!gFactory)
        return;
    UnregisterClassFactory(gFactory.get());
    gFactory.reset();
}
