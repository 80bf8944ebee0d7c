/*
 * Converts each UTF-8 line for display in the locale, then writes and flushes it with its newline.
 */
#include "diagnostic.h"

#include <iostream>

#include "locale_text.h"

namespace engine::diagnostic {

void printLine(const std::string& utf8) {
    std::cout << localeText::toLocaleForDisplay(utf8) << '\n' << std::flush;
}

void printError(const std::string& utf8) {
    std::cerr << localeText::toLocaleForDisplay(utf8) << '\n' << std::flush;
}

}  // namespace engine::diagnostic
