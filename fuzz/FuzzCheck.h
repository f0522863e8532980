#pragma once
// Invariants of the fuzz targets. A broken one names itself and aborts, which libFuzzer (or the
// replay driver under ctest) reports as a crash, with the input that caused it.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition) ((condition) ? void(0) : ::FuzzFailure(#condition, __FILE__, __LINE__))

[[noreturn]] inline void FuzzFailure(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

// The fuzzer's bytes as a byte array (a deep copy: the fuzzer's buffer is only lent).
inline QByteArray FuzzBytes(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}
