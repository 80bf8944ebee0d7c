#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

// CLI11 in French: a help formatter whose labels are French and whose columns
// line up by the characters shown rather than by bytes (the placeholders hold
// accented letters), and the parse errors told again in French with the
// option at fault. Used by the planner's main on its own thread.
namespace plan::cli {

class FrenchFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App* app, std::string name) const override;
    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> opts) const override;
    std::string make_option(const CLI::Option* opt, bool is_positional) const override;
    std::string make_option_opts(const CLI::Option* opt) const override;
};

// The characters `utf8` shows: its code points, each one column wide.
size_t displayWidth(const std::string& utf8);

// `text` broken into lines of at most `width` columns at its spaces, every
// line after the first indented by `indent` columns; line feeds kept.
std::string wrap(const std::string& text, size_t width, size_t indent);

// A parse error in French: the option at fault ("ligne de commande" when
// none is) and the reason. `args` are the arguments after the program name.
struct Refusal {
    std::string option;
    std::string reason;
};
Refusal explain(const CLI::ParseError& error, const CLI::App& app,
                const std::vector<std::string>& args);

}  // namespace plan::cli
