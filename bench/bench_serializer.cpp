// Writing and reading a getmessage request's four parameters, and a 1 MiB binary parameter,
// through the stream serializer; memcpy of the same bytes in the same run is the floor.
#include "uROStreamSerializer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <malloc.h>
#include <vector>

namespace {

const std::string kMsg = "你好，今天下午三点开会，别忘了带上周的报告。";
const std::string kName = "张三";
const std::u16string kIp = u"192.168.1.23";
const std::u16string kMid = u"001A2B3C4D5E";

void WriteGetMessage(TROSerializer& s) {
    s.Write("msg", &TypeInfo_UTF8String, &kMsg);
    s.Write("cname", &TypeInfo_UTF8String, &kName);
    s.Write("cip", &TypeInfo_WideString, &kIp);
    s.Write("cmid", &TypeInfo_WideString, &kMid);
}

int64_t GetMessageBodySize() {
    TROBinaryMemoryStream body;
    TROStreamSerializer s(&body);
    WriteGetMessage(s);
    return body.Size();
}

// A new body per message, as a message makes one for each request.
void BM_GetMessageWriteRead(benchmark::State& state) {
    std::string msg, cname;
    std::u16string cip, cmid;
    for (auto _ : state) {
        TROBinaryMemoryStream body;
        TROStreamSerializer s(&body);
        WriteGetMessage(s);
        body.SetPosition(0);
        s.Read("msg", &TypeInfo_UTF8String, &msg);
        s.Read("cname", &TypeInfo_UTF8String, &cname);
        s.Read("cip", &TypeInfo_WideString, &cip);
        s.Read("cmid", &TypeInfo_WideString, &cmid);
        benchmark::DoNotOptimize(msg.data());
        benchmark::DoNotOptimize(cmid.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * GetMessageBodySize());
}
BENCHMARK(BM_GetMessageWriteRead);

// The floor: the same body bytes copied in and out once each.
void BM_GetMessageMemcpy(benchmark::State& state) {
    size_t n = size_t(GetMessageBodySize());
    std::vector<char> src(n, 'x'), body(n), dst(n);
    for (auto _ : state) {
        std::memcpy(body.data(), src.data(), n);
        benchmark::ClobberMemory();
        std::memcpy(dst.data(), body.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_GetMessageMemcpy);

constexpr int64_t kBinarySize = 1 << 20;

// The parameter is copied into the body, then out into the new stream the reader makes.
void Binary1MiBWriteRead(benchmark::State& state) {
    auto param = std::make_unique<TROBinaryMemoryStream>(std::string(size_t(kBinarySize), '\x5A'));
    std::unique_ptr<TROBinaryMemoryStream> out;
    for (auto _ : state) {
        TROBinaryMemoryStream body;
        TROStreamSerializer s(&body);
        s.Write("img", &TypeInfo_TROBinaryMemoryStream, &param);
        body.SetPosition(0);
        s.Read("img", &TypeInfo_TROBinaryMemoryStream, &out);
        benchmark::DoNotOptimize(out->Memory());
    }
    state.SetBytesProcessed(state.iterations() * kBinarySize);
}

// The floor: the same 1 MiB copied twice into fresh buffers, as the serializer copies it.
void Binary1MiBMemcpy(benchmark::State& state) {
    std::vector<char> src(size_t(kBinarySize), '\x5A');
    for (auto _ : state) {
        std::unique_ptr<char[]> body(new char[size_t(kBinarySize) + 5]);
        std::memcpy(body.get() + 5, src.data(), size_t(kBinarySize));
        std::unique_ptr<char[]> dst(new char[size_t(kBinarySize)]);
        std::memcpy(dst.get(), body.get() + 5, size_t(kBinarySize));
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBinarySize);
}

// With the allocator's defaults every fresh 1 MiB block may come from new pages (their faults
// dominate on some kernels); the HeapReuse runs keep freed blocks in the heap, as a long-running
// process reaches, so the copies themselves are compared.
void UseHeapReuse() {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

void BM_Binary1MiBWriteRead(benchmark::State& state) {
    Binary1MiBWriteRead(state);
}
void BM_Binary1MiBMemcpy(benchmark::State& state) {
    Binary1MiBMemcpy(state);
}
void BM_Binary1MiBWriteRead_HeapReuse(benchmark::State& state) {
    UseHeapReuse();
    Binary1MiBWriteRead(state);
}
void BM_Binary1MiBMemcpy_HeapReuse(benchmark::State& state) {
    UseHeapReuse();
    Binary1MiBMemcpy(state);
}
// Registration order is run order: the default heap first.
BENCHMARK(BM_Binary1MiBWriteRead);
BENCHMARK(BM_Binary1MiBMemcpy);

// The floor without allocation: two copies between buffers made once.
void BM_Binary1MiBMemcpyPreallocated(benchmark::State& state) {
    const size_t n = size_t(kBinarySize);
    std::vector<char> src(n, '\x5A'), body(n), dst(n);
    for (auto _ : state) {
        std::memcpy(body.data(), src.data(), size_t(kBinarySize));
        benchmark::ClobberMemory();
        std::memcpy(dst.data(), body.data(), size_t(kBinarySize));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBinarySize);
}
BENCHMARK(BM_Binary1MiBMemcpyPreallocated);
BENCHMARK(BM_Binary1MiBWriteRead_HeapReuse);
BENCHMARK(BM_Binary1MiBMemcpy_HeapReuse);

} // namespace
