// The payload tool: assembles a deliverable from the bare launcher and an
// application's class modules, or lists what a deliverable carries.
//
//   payload --launcher FILE --main-class NAME --class NAME=FILE... --output FILE
//   payload --list FILE
//
// Exit status: 0 on success, 1 when the work failed or a listed file is
// malformed, 2 for a command line that cannot be used.

#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "payload/deliverable_assembler.h"
#include "payload/deliverable_listing.h"
#include "payload/payload_error.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Splits at the first '=', so a file name may itself contain one: "A=b=c" gives the class A and
// the file "b=c". An argument with no '=', nothing before it or nothing after it is refused.
payload::ClassModule parseClassArgument(const std::string& argument) {
    const auto equals = argument.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size()) {
        throw CLI::ValidationError("--class", "'" + argument + "' is not of the form NAME=FILE");
    }
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

int run(int argc, char** argv) {
    CLI::App app{"Assembles a deliverable from the launcher and class modules, or lists one.",
                 "payload"};
    std::string launcher;
    std::string mainClass;
    std::vector<std::string> classes;
    std::string output;
    std::string list;
    auto* launcherOption =
        app.add_option("--launcher", launcher, "the bare launcher executable")->type_name("FILE");
    auto* mainClassOption =
        app.add_option("--main-class", mainClass, "the class the deliverable runs")
            ->type_name("NAME");
    // Each --class takes exactly one value, and the values of repeated options pile up in the
    // order given instead of the last one winning.
    auto* classOption =
        app.add_option("--class", classes, "a class module, one per class (repeatable)")
            ->type_name("NAME=FILE")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    auto* outputOption =
        app.add_option("--output", output, "the deliverable to write")->type_name("FILE");
    auto* listOption = app.add_option("--list", list, "print a deliverable's resources and classes")
                           ->type_name("FILE");
    for (auto* option : {launcherOption, mainClassOption, classOption, outputOption}) {
        listOption->excludes(option);
    }

    try {
        app.parse(argc, argv);
        // The four options can't be marked as required in the parser, because --list has to work
        // without them. They are checked here instead, and the first one absent is reported.
        if (!listOption->count()) {
            for (auto* option : {launcherOption, mainClassOption, classOption, outputOption}) {
                if (!option->count()) {
                    throw CLI::RequiredError(option->get_name());
                }
            }
        }
    } catch (const CLI::ParseError& error) {
        // Asking for help also arrives as a ParseError, with status 0. The library's various
        // non-zero codes are folded into the one usage status.
        const int status = app.exit(error);
        return status == 0 ? 0 : kUsage;
    }

    try {
        if (listOption->count()) {
            const auto outcome = payload::listDeliverable(list, std::cout);
            std::cout.flush();
            // A malformed deliverable is an outcome and not an exception, so what was listed is
            // still printed before the status turns to 1.
            return outcome == payload::ListingOutcome::Sound ? 0 : kFailed;
        }
        payload::DeliverableRecipe recipe{launcher, mainClass, {}, output};
        for (const std::string& argument : classes) {
            recipe.classes.push_back(parseClassArgument(argument));
        }
        payload::DeliverableAssembler().assemble(recipe);
        return 0;
    } catch (const CLI::ValidationError& error) {
        // ValidationError derives from std::exception too, so its handler has to precede the
        // general one, or a bad --class argument would exit with 1 instead of 2.
        std::cerr << "payload: " << error.what() << "\n";
        return kUsage;
    } catch (const payload::PayloadError& error) {
        std::cerr << "payload: " << error.what() << "\n";
        return kFailed;
    } catch (const std::exception& error) {
        std::cerr << "payload: " << error.what() << "\n";
        return kFailed;
    }
}
}  // namespace

// Catches what run() lets through, such as an exception thrown while the options are being
// declared, which happens before its first try block.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "payload: " << error.what() << "\n";
        return kFailed;
    }
}
