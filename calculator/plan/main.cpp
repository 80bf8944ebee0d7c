// morvadine-plan: the calculator's plan on the command line, for scripts and
// batches, with the container's overhead, several discs and audio given by
// size. Exit status 0 for a plan that can be encoded, 2 for an input the plan
// cannot use or a plan that cannot be encoded (the option and the reason on
// standard error), 1 for an unexpected failure.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "plan_input.h"
#include "plan_options.h"
#include "plan_report.h"
#include "planner.h"

namespace {

const char kProgram[] = "morvadine-plan";
constexpr int kStatusRefused = 2;

// Built from the tables that parseSize searches, so a unit or preset added there appears in the
// help without a change here.
std::string sizeHelp() {
    std::string help = "Taille du fichier final, avec son unité : un nombre suivi de l'une de ";
    for (size_t i = 0; i < plan::kSizeUnitCount; ++i) {
        // The first piece is made a std::string because two plain character pointers cannot be
        // joined with +.
        help += std::string(i == 0 ? "" : ", ") + plan::kSizeUnits[i].name + " (" +
                plan::kSizeUnits[i].meaning + ")";
    }
    help += ", ou un préréglage : ";
    for (size_t i = 0; i < plan::kSizePresetCount; ++i) {
        help += std::string(i == 0 ? "" : ", ") + plan::kSizePresets[i].name + " (" +
                plan::kSizePresets[i].meaning + ", " + std::to_string(plan::kSizePresets[i].bytes) +
                " octets)";
    }
    help += ". NxTAILLE (2xcd80) : un film en N fichiers, un par disque.";
    return help;
}

// This text repeats rules that the code applies elsewhere, so a change to the overhead, the
// rounding or the exit statuses has to be made here too. By the formula below, 1000 images with
// one audio track, an interleave of 1 and one file make 2000 blocks, or 24 x 2000 + 2048 = 50048
// bytes.
const char kFooter[] =
    "Débits en kbit/s de 1024 bits, l'unité du calculateur. Le débit vidéo est le budget\n"
    "exact en bits (taille - surcoût - audio) divisé par la durée, arrondi au kbit/s\n"
    "inférieur ; en Mo, minutes entières, audio en k et --container none, ce sont les\n"
    "chiffres de la fenêtre Morvadine.\n"
    "\n"
    "Surcoût AVI (--container avi) :\n"
    "  blocs   = images + pistes audio x arrondi supérieur (images / entrelacement)\n"
    "  surcoût = 24 x blocs + 2048 x fichiers\n"
    "  Chaque bloc coûte 24 octets : son en-tête de 8 octets et son entrée de 16 octets\n"
    "  dans l'index ; chaque fichier porte 2048 octets d'en-têtes (RIFF, hdrl, movi, idx1).\n"
    "  Les images viennent de --frames, sinon de la durée à la fréquence du format.\n"
    "\n"
    "Sortie : le plan à lire, ou avec --json un objet JSON (schéma morvadine-plan/1,\n"
    "décrit dans le README). Statut 0 : plan possible ; 2 : valeur refusée ou plan\n"
    "impossible (l'option et la raison sur la sortie d'erreur).\n"
    "\n"
    "Exemple : morvadine-plan --size 2xcd80 --duration 1:59:30 --audio 128k --container avi";

// Writes to standard error only, so a script reading the plan from standard output never finds a
// reason mixed into it. The status is returned so that callers can end with "return refuse(...)".
int refuse(const std::string& option, const std::string& reason) {
    std::cerr << kProgram << " : " << option << " : " << reason << "\n";
    return kStatusRefused;
}

// Options whose absence matters are parsed into local strings and copied into `options` afterwards
// as optionals. The size, codec, audio and container need no such step: the size is required, and
// the others are bound straight to their fields.
int run(int argc, char** argv) {
    CLI::App app(
        "Le plan d'un encodage DivX : débits, résolution, indice de qualité et "
        "résolutions voisines.",
        kProgram);
    app.set_help_flag("-h,--help", "Affiche cette aide et se termine");
    app.footer(kFooter);

    std::string size;
    std::string duration;
    std::string frames;
    std::string fps;
    std::string info;
    std::string format;
    plan::Options options;
    std::string interleave;
    std::string quality;
    std::string ratio;
    std::string fixed;
    bool json = false;

    app.add_option("--size", size, sizeHelp())->required()->type_name("TAILLE");
    CLI::Option* durationOption =
        app.add_option("--duration", duration,
                       "Durée du film : h:mm:ss (1:59:30) ou un nombre entier de minutes (115)")
            ->type_name("DURÉE");
    CLI::Option* framesOption =
        app.add_option("--frames", frames, "Durée par le nombre d'images du film")
            ->type_name("IMAGES");
    CLI::Option* fpsOption =
        app.add_option("--fps", fps,
                       "Images par seconde pour --frames : 25, 29.97 ou 30000/1001 (par "
                       "défaut, celle du format)")
            ->type_name("FRÉQUENCE");
    CLI::Option* infoOption =
        app.add_option("--info", info,
                       "Durée et format lus par le moteur du calculateur dans un fichier "
                       "d'information (lignes \"TV system: \" et \"Frames: \")")
            ->type_name("FICHIER");
    CLI::Option* formatOption =
        app.add_option("--format", format,
                       "Format TV : PAL, \"NTSC 29.97\" ou \"NTSC 23.976\" (par défaut PAL, ou "
                       "celui du fichier --info)")
            ->type_name("FORMAT");
    // default_str only sets the default that the help shows. The value used when the option is
    // absent is the one plan::Options starts with, so the two must agree.
    app.add_option("--divx", options.divx, "Codec : 3 (DivX 3) ou 4 (DivX 4, débit x 1,024)")
        ->type_name("3|4")
        ->default_str("3");
    app.add_option("--audio", options.audio,
                   "Une piste audio par son débit : 128k (kbit/s de 1024 bits, comme le "
                   "calculateur), 128kbps (1000 bits/s) ou 128000bps ; répétable")
        ->type_name("DÉBIT")
        ->take_last()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // TakeAll keeps each occurrence, and buildRequest makes one track of each. Tracks given by
    // rate come before tracks given by file in the request, whatever their order on the command
    // line.
    app.add_option("--audio-file", options.audioFiles,
                   "Une piste audio par la taille de son fichier déjà encodé ; répétable")
        ->type_name("FICHIER")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--container", options.container,
                   "Conteneur : none (pas de surcoût, les chiffres de la fenêtre) ou avi (surcoût "
                   "estimé, voir plus bas)")
        ->type_name("avi|none")
        ->default_str("none");
    CLI::Option* interleaveOption =
        app.add_option("--interleave", interleave,
                       "Images vidéo par bloc audio dans le conteneur (par défaut 1)")
            ->type_name("IMAGES");
    CLI::Option* qualityOption =
        app.add_option("--quality", quality,
                       "Qualité visée : Optimale (indice 0,30, par défaut), Bonne (0,25), "
                       "Moyenne (0,20) ou Faible (0,15)")
            ->type_name("QUALITÉ");
    CLI::Option* ratioOption =
        app.add_option("--ratio", ratio,
                       "Format de l'image du film, largeur / hauteur : 2.35 (par défaut), 1.85, "
                       "16:9...")
            ->type_name("RATIO");
    CLI::Option* fixedOption =
        app.add_option("--fixed", fixed,
                       "Résolution fixée, notée au lieu d'être déterminée : 512x224 ; exclut "
                       "--quality et --ratio")
            ->type_name("LxH");
    app.add_flag("--json", json, "Le plan en un objet JSON (schéma morvadine-plan/1)");

    try {
        // The help request is itself a kind of ParseError in CLI11, so its handler must come
        // first; in the other order, --help would be reported as a refused command line.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // CLI11 has exit codes of its own for each kind of error. Going through refuse() instead
        // gives a missing --size or an unknown option the same status 2 as a bad value.
        return refuse("ligne de commande", error.what());
    }

    options.size = size;
    // Presence is judged by the option's count, not by the text. `--duration ""` therefore counts
    // as given and is refused by its reader, while an absent option stays empty and can take its
    // default or be tested for conflicts, such as --fixed with --ratio.
    auto given = [](const CLI::Option* option, const std::string& value) {
        return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    options.duration = given(durationOption, duration);
    options.frames = given(framesOption, frames);
    options.fps = given(fpsOption, fps);
    options.info = given(infoOption, info);
    options.format = given(formatOption, format);
    options.interleave = given(interleaveOption, interleave);
    options.quality = given(qualityOption, quality);
    options.ratio = given(ratioOption, ratio);
    options.fixed = given(fixedOption, fixed);

    try {
        // buildRequest reads and checks the text, then makePlan computes from the numbers. Either
        // may throw InputError, which ends in the handler below before anything is printed.
        const plan::Plan result = plan::makePlan(plan::buildRequest(options));
        // The report is printed before the problem is looked at, so a plan that cannot be encoded
        // still shows its figures, or its JSON object, with status 2. The flush puts the report
        // out before the reason goes to standard error.
        std::cout << (json ? plan::jsonReport(result) : plan::textReport(result)) << std::flush;
        if (!result.problem.empty()) {
            return refuse(result.problemOption, result.problem);
        }
        return 0;
    } catch (const plan::InputError& error) {
        // Only refusals are handled here. Any other exception passes through to main() and becomes
        // status 1, which keeps a bad input distinct from a failure of the program.
        return refuse(error.option(), error.reason());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // What run() does not report itself (memory, a stream that fails) still
    // ends the program with a message and status 1.
    try {
        // The statuses of run(), 0 and 2 among them, are passed on unchanged. Status 1 is reached
        // below only after an exception has been caught and its message written.
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s : %s\n", kProgram, error.what());
    } catch (...) {
        // Something thrown that is not a std::exception carries no text that can be asked for,
        // hence the general message.
        std::fprintf(stderr, "%s : échec inattendu\n", kProgram);
    }
    return 1;
}
