// Byte streams: the base class with checked reads and writes, memory streams with 64-bit
// positions, file streams and a stream over a text.
#pragma once

#include "SysUtils.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class EStreamError : public Exception {
  public:
    using Exception::Exception;
    const char* className() const override { return "EStreamError"; }
};

class EReadError : public EStreamError {
  public:
    EReadError() : EStreamError("Stream read error") {}
    using EStreamError::EStreamError;
    const char* className() const override { return "EReadError"; }
};

class EWriteError : public EStreamError {
  public:
    EWriteError() : EStreamError("Stream write error") {}
    using EStreamError::EStreamError;
    const char* className() const override { return "EWriteError"; }
};

class EFOpenError : public EStreamError {
  public:
    using EStreamError::EStreamError;
    const char* className() const override { return "EFOpenError"; }
};

class EFCreateError : public EStreamError {
  public:
    using EStreamError::EStreamError;
    const char* className() const override { return "EFCreateError"; }
};

// Growable memory for byte blocks. Small blocks live on the heap; large ones are mapped pages that
// the system is asked to back with huge pages and that grow by remapping instead of copying, so
// filling a block of hundreds of megabytes stays cheap. Returns the block for newCapacity bytes
// (nullptr for 0) keeping the first bytes of the old one; raises EOutOfMemory when refused.
uint8_t* ResizeBlock(uint8_t* block, size_t oldCapacity, size_t newCapacity);
// The bytes of all blocks held as mapped pages now, which no allocator counts.
size_t MappedBlockBytes();

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
  public:
    virtual ~TStream() = default;
    virtual const char* className() const { return "TStream"; }

    // Reads up to count bytes; returns the number read (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Writes up to count bytes; returns the number written.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize);

    // Reads exactly count bytes or raises EReadError "Stream read error".
    void ReadBuffer(void* buffer, int64_t count);
    // Writes exactly count bytes or raises EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies count bytes from source at its position; 0 copies the whole source from its start.
    // Returns the bytes copied; a short source raises EReadError.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// A stream over a block of memory it does not own (or that a derived class owns).
class TCustomMemoryStream : public TStream {
  public:
    const char* className() const override { return "TCustomMemoryStream"; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

    uint8_t* Memory() const { return memory_; }
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& fileName);

  protected:
    void SetPointer(uint8_t* memory, int64_t size);
    uint8_t* memory_ = nullptr;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

class TMemoryStream;

// Bytes lent to memory streams (TMemoryStream::BorrowMemory) for as long as they stay where they
// are. When the loan ends, every stream still borrowing them copies them into memory of its own,
// so a value read in place may outlive the bytes it was read from. The copy is made on the thread
// that ends the loan: a borrowing stream handed to another thread is used there after the loan
// ended, or copied first (Assign).
class TMemoryLoan {
  public:
    TMemoryLoan() = default;
    TMemoryLoan(const TMemoryLoan&) = delete;
    TMemoryLoan& operator=(const TMemoryLoan&) = delete;
    void End();
    bool Ended() const;

  private:
    friend class TMemoryStream;
    // False when the loan has ended.
    bool join(TMemoryStream* borrower);
    void leave(TMemoryStream* borrower);
    mutable std::mutex m_;
    std::vector<TMemoryStream*> borrowers_;
    bool ended_ = false;
};

// A growable stream in memory. Writing past the end grows it; Seek past the end is allowed
// and the gap is filled when written.
class TMemoryStream : public TCustomMemoryStream {
  public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;
    const char* className() const override { return "TMemoryStream"; }

    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;
    void Clear();
    int64_t Capacity() const { return capacity_; }
    // A capacity below the size cuts the contents, and the position with them.
    void SetCapacity(int64_t newCapacity);
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    // Takes size bytes at memory as the contents without copying them, until the first change,
    // which copies them into memory of its own first. The bytes must stay as they are for as
    // long as they are borrowed: without a loan, the caller sees to that; with one, the stream
    // copies them when the loan ends (at once when it has ended).
    void BorrowMemory(const uint8_t* memory, int64_t size, std::shared_ptr<TMemoryLoan> loan = nullptr);
    bool Borrowed() const { return borrowed_; }

  protected:
    // The capacity to allocate when the stream must grow to hold wanted bytes.
    virtual int64_t GrowCapacity(int64_t wanted) const { return wanted; }

  private:
    friend class TMemoryLoan;
    void ownMemory(int64_t capacity);
    void stopBorrowing(int64_t capacity);
    void leaveLoan();
    int64_t capacity_ = 0;
    bool borrowed_ = false;
    std::shared_ptr<TMemoryLoan> loan_; // while it borrows under a loan
};

// A read-only stream over bytes that belong to someone else.
class TConstMemoryStream : public TCustomMemoryStream {
  public:
    TConstMemoryStream(const void* data, int64_t size) { SetPointer((uint8_t*)data, size); }
    const char* className() const override { return "TConstMemoryStream"; }
    int64_t Write(const void*, int64_t) override { return 0; }
};

// A read-only view that lends its bytes: a reader may borrow pieces of it under its loan
// (TMemoryStream::BorrowMemory) instead of copying them. The bytes must stay until the loan ends.
class TLendingMemoryStream : public TConstMemoryStream {
  public:
    TLendingMemoryStream(const void* data, int64_t size)
        : TConstMemoryStream(data, size), loan_(std::make_shared<TMemoryLoan>()) {}
    // The loan ends with the stream at the latest.
    ~TLendingMemoryStream() override { loan_->End(); }
    const char* className() const override { return "TLendingMemoryStream"; }
    const std::shared_ptr<TMemoryLoan>& Loan() const { return loan_; }

  private:
    std::shared_ptr<TMemoryLoan> loan_;
};

enum : uint32_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmCreate = 0xFF00,
};

class TFileStream : public TStream {
  public:
    // fmCreate creates or truncates; the others open an existing file.
    TFileStream(const std::string& fileName, uint32_t mode);
    // A new file beside fileName under a unique name, created exclusively (so never a file or link that
    // was there), with fileName's permissions when it exists (else rw-r--r--): for writing a file whole
    // and renaming it over fileName.
    static std::unique_ptr<TFileStream> CreateBeside(const std::string& fileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;
    const char* className() const override { return "TFileStream"; }

    // A failure of the system raises EReadError or EWriteError with its text.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t newSize) override;
    const std::string& FileName() const { return fileName_; }
    int Handle() const { return fd_; }

  private:
    TFileStream(std::string fileName, int fd) : fileName_(std::move(fileName)), fd_(fd) {}
    std::string fileName_;
    int fd_ = -1;
};

// A stream of pieces: bytes of its own and borrowed bytes (the memory of shared memory streams,
// of other segment streams, or of a caller), none of them copied. Reading and appending keep the
// pieces; any other change first gathers everything into memory of its own. Borrowed bytes must
// not change while this stream holds them.
class TSegmentStream : public TStream {
  public:
    const char* className() const override { return "TSegmentStream"; }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }
    void SetSize(int64_t newSize) override;

    // Each appends at the end and moves there. source's whole contents, kept alive by it:
    void AppendShared(std::shared_ptr<TCustomMemoryStream> source);
    // source's pieces (source is another stream), kept alive as long as they are held:
    void AppendSegments(const std::shared_ptr<TSegmentStream>& source);
    // size bytes at data, which the caller keeps alive as long as this stream holds them:
    void AppendBorrowed(const void* data, size_t size);
    // The bytes in order, as (memory, length) pieces.
    std::vector<std::pair<const uint8_t*, size_t>> Pieces() const;

  private:
    struct Piece {
        const uint8_t* borrowed = nullptr; // with length; otherwise the bytes are own
        size_t length = 0;
        std::shared_ptr<const void> keeper; // what keeps borrowed bytes alive, if anything
        std::string own;
        bool isBorrowed() const { return borrowed != nullptr; }
        const uint8_t* data() const {
            return borrowed ? borrowed : reinterpret_cast<const uint8_t*>(own.data());
        }
        size_t size() const { return borrowed ? length : own.size(); }
    };
    void appendPiece(Piece piece);
    std::string& gather();
    std::vector<Piece> pieces_;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

// A stream over an 8-bit text it owns.
class TStringStream : public TMemoryStream {
  public:
    explicit TStringStream(const std::string& s = {});
    const char* className() const override { return "TStringStream"; }
    std::string DataString();
};
