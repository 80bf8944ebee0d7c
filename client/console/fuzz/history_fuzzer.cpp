// Feeds arbitrary bytes, as the history file, to the line editor as it loads it at start-up
// (libedit's reader, in the locale the editor reads the file in), then enters a statement.
// Whatever the file holds, the editor makes at most one diagnostic and goes on; when it took
// the file, the file it writes back is one it takes again without a word.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "base/temporary_folder.h"
#include "client/console/line_editor.h"
#include "testing/fuzz_check.h"

namespace {

struct Place {
    Place() {
        // No ~/.editrc of the user's, and a locale that every machine has.
        ::setenv("HOME", folder.path().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        ::unsetenv("EDITRC");                        // NOLINT(concurrency-mt-unsafe)
        ::setenv("LC_ALL", "C.UTF-8", 1);            // NOLINT(concurrency-mt-unsafe)
        in = std::fopen("/dev/null", "r");
        out = std::fopen("/dev/null", "w");
    }
    base::TemporaryFolder folder{"history-fuzz"};
    std::FILE* in = nullptr;
    std::FILE* out = nullptr;
};

std::size_t diagnosticsIn(const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = text.find("エラー!"); at != std::string::npos;
         at = text.find("エラー!", at + 1)) {
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Place place;
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the locale's set: the file is read by characters in UTF-8 and
    // byte by byte in the others.
    const char* charset = (data[0] & 1) != 0 ? "CP932" : "UTF-8";
    const std::filesystem::path history = place.folder / "history";
    {
        std::ofstream file(history, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
    }
    const sqlclient::LineEditor::Terminal terminal{place.in, place.out, place.out};
    std::ostringstream diagnostics;
    {
        sqlclient::LineEditor editor(terminal, charset, history, diagnostics);
        editor.remember("select 'entered' from t;");
    }
    testsupport::fuzzCheck(diagnosticsIn(diagnostics.str()) <= 1);
    if (diagnostics.str().empty()) {
        std::ostringstream again;
        { sqlclient::LineEditor editor(terminal, charset, history, again); }
        testsupport::fuzzCheck(again.str().empty());
    }
    return 0;
}
