// Encoding 64 KiB of Japanese text with ASCII in it (a row of an answer, repeated):
//   Plain:      one iconv call over the whole text, no check (what an unchecked codec costs);
//   Checked:    base::TextCodec, which converts the whole text and reads it back;
//   OneYenSign: the same text ending with a yen sign, which has no mapping in CP932 and
//               EUC-JP, so the codec converts it one character at a time (Replace).
// The argument is 0 for CP932, 1 for EUC-JP.

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/iconv_codec.h"

namespace {

const char* charsetOf(const benchmark::State& state) {
    return state.range(0) == 0 ? "CP932" : "EUC-JP";
}

std::string japaneseText() {
    std::string text;
    while (text.size() < 64 * 1024) {
        text += "\xE6\x9D\xB1\xE4\xBA\xAC, 12345, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ok\r\n";
    }
    return text;
}

void Plain(benchmark::State& state) {
    const std::string text = japaneseText();
    iconv_t descriptor = ::iconv_open(charsetOf(state), "UTF-8");
    std::string out(text.size() * 2, '\0');
    for (auto _ : state) {
        ::iconv(descriptor, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        std::size_t inLeft = text.size();
        char* at = out.data();
        std::size_t left = out.size();
        ::iconv(descriptor, &in, &inLeft, &at, &left);
        benchmark::DoNotOptimize(at);
    }
    ::iconv_close(descriptor);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Checked(benchmark::State& state) {
    const std::string text = japaneseText();
    base::TextCodec codec(base::TextCodec::Direction::FromUtf8, charsetOf(state));
    std::string out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(codec.convert(text, out).ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void OneYenSign(benchmark::State& state) {
    const std::string text = japaneseText() + "\xC2\xA5";
    base::TextCodec codec(base::TextCodec::Direction::FromUtf8, charsetOf(state));
    std::string out;
    for (auto _ : state) {
        out.clear();
        benchmark::DoNotOptimize(codec.convert(text, out, base::OnInvalid::Replace, "?").ok());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(Plain)->Arg(0)->Arg(1);
BENCHMARK(Checked)->Arg(0)->Arg(1);
BENCHMARK(OneYenSign)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
