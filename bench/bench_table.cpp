// Save and load of a 100,000-row friend table (the five fields of friendlist.txt) against writing and
// reading the same bytes with plain buffered file I/O, in the same run (each file read once before
// its timed reads, so that both come from the page cache).
#include "MemoryTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 100000;

struct Data {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("corvane-bench-" + std::to_string(::getpid()))).string();
    std::string tableFile = dir + "/friendlist.txt";
    std::string rawFile = dir + "/raw.bin";
    TMemoryTable table{"kbmuser"};
    std::string bytes;              // the saved table
    std::vector<size_t> recordEnds; // where each record ends in bytes (for record-sized raw writes)

    Data() {
        std::filesystem::create_directories(dir);
        table.FieldDefs().Add("IPstr", ftString, 40);
        table.FieldDefs().Add("cname", ftString, 40);
        table.FieldDefs().Add("count", ftInteger);
        table.FieldDefs().Add("status", ftInteger);
        table.FieldDefs().Add("mid", ftString, 40);
        table.Open();
        char mid[16];
        for (int i = 0; i < kRows; ++i) {
            table.Append();
            table.FieldByName("IPstr")->SetAsString("10." + std::to_string(i / 65536) + "." +
                                                    std::to_string(i / 256 % 256) + "." +
                                                    std::to_string(i % 256));
            table.FieldByName("cname")->SetAsString(i % 3 ? "friend" + std::to_string(i)
                                                          : "阿明" + std::to_string(i));
            table.FieldByName("count")->SetAsInteger(i % 7);
            table.FieldByName("status")->SetAsInteger(i % 2);
            std::snprintf(mid, sizeof mid, "%012x", i * 2654435761u);
            table.FieldByName("mid")->SetAsString(mid);
            table.Post();
        }
        TMemoryStream m;
        table.SaveToStream(m);
        bytes.assign(reinterpret_cast<const char*>(m.Memory()), m.Size());
        // record boundaries: 84-byte head, then records of five length-prefixed values
        size_t pos = 84;
        recordEnds.push_back(pos);
        while (pos < bytes.size()) {
            for (int v = 0; v < 5; ++v) {
                uint32_t len;
                std::memcpy(&len, bytes.data() + pos, 4);
                pos += 4 + len;
            }
            recordEnds.push_back(pos);
        }
    }
    ~Data() { std::filesystem::remove_all(dir); }
};

Data& data() {
    static Data d;
    return d;
}

void BM_TableSaveToFile(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state)
        d.table.SaveToFile(d.tableFile);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.bytes.size()));
}

void BM_TableSaveToMemory(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        TMemoryStream m;
        d.table.SaveToStream(m);
        benchmark::DoNotOptimize(m.Memory());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.bytes.size()));
}

// Raw: the same bytes, one fwrite per record through a 32 KiB buffer; with or without fsync.
void rawWrite(benchmark::State& state, bool sync) {
    Data& d = data();
    std::vector<char> buf(32768);
    for (auto _ : state) {
        std::FILE* f = std::fopen(d.rawFile.c_str(), "wb");
        std::setvbuf(f, buf.data(), _IOFBF, buf.size());
        size_t prev = 0;
        for (size_t end : d.recordEnds) {
            std::fwrite(d.bytes.data() + prev, 1, end - prev, f);
            prev = end;
        }
        std::fflush(f);
        if (sync)
            ::fsync(fileno(f));
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.bytes.size()));
}
void BM_RawWriteWithFsync(benchmark::State& state) {
    rawWrite(state, true);
}
void BM_RawWrite(benchmark::State& state) {
    rawWrite(state, false);
}

// Reads a file once so that the timed reads find it in the page cache; false when its bytes differ.
bool warm(const std::string& file, const std::string& want) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return false;
    std::string got(want.size() + 1, '\0');
    size_t n = std::fread(got.data(), 1, got.size(), f);
    std::fclose(f);
    return n == want.size() && std::memcmp(got.data(), want.data(), n) == 0;
}

void BM_TableLoadFromFile(benchmark::State& state) {
    Data& d = data();
    d.table.SaveToFile(d.tableFile);
    if (!warm(d.tableFile, d.bytes))
        state.SkipWithError("table file differs");
    TMemoryTable t("kbmuser");
    for (auto _ : state)
        t.LoadFromFile(d.tableFile);
    t.Open();
    if (t.RecordCount() != kRows)
        state.SkipWithError("wrong row count");
    TMemoryStream back; // what was loaded saves as the same bytes
    t.SaveToStream(back);
    if (std::string(reinterpret_cast<const char*>(back.Memory()), back.Size()) != d.bytes)
        state.SkipWithError("loaded table differs");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.bytes.size()));
}

void writeRawFile(const Data& d) {
    std::FILE* f = std::fopen(d.rawFile.c_str(), "wb");
    std::fwrite(d.bytes.data(), 1, d.bytes.size(), f);
    std::fclose(f);
}

// Raw: read the same bytes back, one fread per record through a 32 KiB buffer, into memory.
void BM_RawRead(benchmark::State& state) {
    Data& d = data();
    writeRawFile(d);
    if (!warm(d.rawFile, d.bytes))
        state.SkipWithError("raw file differs");
    std::vector<char> buf(32768);
    std::string into(d.bytes.size(), '\0');
    for (auto _ : state) {
        std::FILE* f = std::fopen(d.rawFile.c_str(), "rb");
        std::setvbuf(f, buf.data(), _IOFBF, buf.size());
        size_t prev = 0;
        for (size_t end : d.recordEnds) {
            if (std::fread(into.data() + prev, 1, end - prev, f) != end - prev)
                state.SkipWithError("short read");
            prev = end;
        }
        std::fclose(f);
        benchmark::DoNotOptimize(into.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.bytes.size()));
}

// Raw at its best: the same bytes read in 128 KiB pieces straight into memory.
void BM_RawReadLarge(benchmark::State& state) {
    Data& d = data();
    writeRawFile(d);
    if (!warm(d.rawFile, d.bytes))
        state.SkipWithError("raw file differs");
    std::string into(d.bytes.size(), '\0');
    for (auto _ : state) {
        int fd = ::open(d.rawFile.c_str(), O_RDONLY);
        size_t got = 0;
        while (got < into.size()) {
            ssize_t n = ::read(fd, into.data() + got, std::min<size_t>(into.size() - got, 131072));
            if (n <= 0) {
                state.SkipWithError("short read");
                break;
            }
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(into.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.bytes.size()));
}

} // namespace

BENCHMARK(BM_TableSaveToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWriteWithFsync)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableSaveToMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableLoadFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadLarge)->Unit(benchmark::kMillisecond);
