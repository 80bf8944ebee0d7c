/*
 * Lays out the planner's help and turns a failed CLI11 parse into a French reason. For the help,
 * each group's text is built from its options, and each option's name and placeholder are measured
 * in shown characters before the description is wrapped beside them. For errors, explain looks
 * again at the raw arguments and at what the app kept from its parse, so it must be given the app
 * that has just failed and the same arguments. Its tests run in order and the first match gives
 * the answer. Nothing is stored between calls.
 */
#include "cli_french.h"

#include <algorithm>

#include "base/quoting.h"

namespace plan::cli {

namespace {

// The column where the descriptions start, and the width of the lines.
constexpr size_t kNameColumn = 30;
constexpr size_t kLineWidth = 100;

std::string quoted(const std::string& text) {
    return base::quoted(text, base::QuoteStyle::French);
}

// The option that `arg` names ("--size" of "--size=700Mo"), or null.
const CLI::Option* optionOf(const CLI::App& app, const std::string& arg) {
    // An empty argument or a lone "-" can't name an option; the length test also keeps arg[0] in
    // range.
    if (arg.size() < 2 || arg[0] != '-') {
        return nullptr;
    }
    const std::string name = arg.substr(0, arg.find('='));
    for (const CLI::Option* option : app.get_options()) {
        if (option->check_name(name)) {
            return option;
        }
    }
    return nullptr;
}

// CLI11 gives a flag a maximum type size of 0, so this tells flags from options with a value.
bool takesValue(const CLI::Option* option) {
    return option->get_type_size_max() > 0;
}

// Other policies, such as keeping the last value, count as not repeatable.
bool repeatable(const CLI::Option* option) {
    return option->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

}  // namespace

size_t displayWidth(const std::string& utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is two bytes but
        // counts as 1.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The first line gets no indent here: the caller has already brought the cursor to that column.
std::string wrap(const std::string& text, size_t width, size_t indent) {
    std::string out;
    size_t column = indent;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of(" \n", start);
        const std::string word = text.substr(start, end == std::string::npos ? end : end - start);
        const size_t length = displayWidth(word);
        // A column beyond the indent means the line already holds a word, so a word wider than the
        // line is written whole, never split. With width 100 and column 95, a 4-character word
        // fits (95 + 1 + 4 = 100) and a 5-character one moves down.
        if (column > indent && column + 1 + length > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += length;
        if (end == std::string::npos) {
            break;
        }
        if (text[end] == '\n') {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        }
        start = end + 1;
    }
    return out;
}

std::string FrenchFormatter::make_usage(const CLI::App* /*app*/, std::string name) const {
    return "Utilisation : " + name + " [OPTIONS]\n";
}

std::string FrenchFormatter::make_group(std::string group, bool is_positional,
                                        std::vector<const CLI::Option*> opts) const {
    std::string out = "\n" + (group == "Options" ? std::string("Options") : group) + " :\n";
    for (const CLI::Option* opt : opts) {
        out += make_option(opt, is_positional);
    }
    return out;
}

std::string FrenchFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
    const std::string name = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
    const std::string description = make_option_desc(opt);
    std::string out = name;
    const size_t width = displayWidth(name);
    // At least two spaces must separate name and description: a width of 28 is padded by 2, while
    // 29 sends the description to the next line.
    if (width + 2 > kNameColumn) {
        out += "\n" + std::string(kNameColumn, ' ');
    } else {
        out += std::string(kNameColumn - width, ' ');
    }
    return out + wrap(description, kLineWidth, kNameColumn) + "\n";
}

std::string FrenchFormatter::make_option_opts(const CLI::Option* opt) const {
    std::string out;
    // The default is shown only beside a placeholder, so a flag never displays one.
    if (takesValue(opt)) {
        out += " " + opt->get_type_name();
        if (!opt->get_default_str().empty()) {
            out += " (par défaut " + opt->get_default_str() + ")";
        }
    }
    if (repeatable(opt)) {
        out += " …";
    }
    return out;
}

Refusal explain(const CLI::ParseError& error, const CLI::App& app,
                const std::vector<std::string>& args) {
    const std::string general = "ligne de commande";
    // Arguments that name no option, or values with none to take them.
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> extras = app.remaining();
        const std::string first = extras.empty() ? std::string() : extras.front();
        if (!first.empty() && first[0] == '-') {
            return {general, "option inconnue " + quoted(first) + " (--help les liste)"};
        }
        return {general, "argument inattendu " + quoted(first) +
                             " : chaque valeur suit son option (--size 700Mo)"};
    }
    // An option without its value, or given more often than it takes.
    for (size_t i = 0; i < args.size(); ++i) {
        const CLI::Option* option = optionOf(app, args[i]);
        // An argument with "=" carries its own value, so the next one is not examined.
        if (option == nullptr || !takesValue(option) || args[i].find('=') != std::string::npos) {
            continue;
        }
        const bool last = i + 1 == args.size();
        // Testing for the last argument first keeps i + 1 in range. Only a following option
        // written with two dashes proves the value missing; one with a single dash is taken as the
        // value.
        if (last || (optionOf(app, args[i + 1]) != nullptr && args[i + 1].rfind("--", 0) == 0)) {
            return {option->get_name(), "la valeur manque (" + option->get_type_name() + ")"};
        }
    }
    for (const CLI::Option* option : app.get_options()) {
        if (!repeatable(option) && option->count() > 1) {
            return {option->get_name(), "donnée " + std::to_string(option->count()) +
                                            " fois : elle ne prend qu'une valeur"};
        }
    }
    for (const std::string& arg : args) {
        const CLI::Option* option = optionOf(app, arg);
        // optionOf cuts the name at "=", so a flag written with a value is still found here.
        if (option != nullptr && !takesValue(option) && arg.find('=') != std::string::npos) {
            return {option->get_name(), "ne prend pas de valeur"};
        }
    }
    // No test matched, so CLI11's own name for the error is all that is left to report.
    return {general, "la ligne de commande ne se lit pas (" + error.get_name() + ") : --help " +
                         "donne la forme de chaque option"};
}

}  // namespace plan::cli
