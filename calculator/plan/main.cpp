// morvadine-plan: the calculator's plan on the command line, for scripts and
// batches, with the container's overhead, several discs and audio given by
// size. Exit status 0 for a plan that can be encoded, 2 for an input the plan
// cannot use or a plan that cannot be encoded (the option and the reason on
// standard error), 1 for an unexpected failure.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli_french.h"
#include "plan_input.h"
#include "plan_options.h"
#include "plan_report.h"
#include "planner.h"

namespace {

// Also the name CLI11 shows in its usage line, and the prefix of each message sent to standard
// error, including the last-resort ones in main().
const char kProgram[] = "morvadine-plan";
// Covers both an input that cannot be read and a plan that cannot be encoded, which a script can
// thus tell from the 1 of an unexpected failure.
constexpr int kStatusRefused = 2;

// Builds the help of --size by walking the same two tables parseSize() looks names up in, so a row
// added to either appears here by itself. Each preset is given with its full size and the part
// kept for the file system: for cd80, 737280000 bytes, of which 368640 are reserved.
std::string sizeHelp() {
    std::string help = "Taille du fichier final, avec son unité : un nombre suivi de l'une de ";
    for (size_t i = 0; i < plan::kSizeUnitCount; ++i) {
        // The first item gets no comma. The separator is made a std::string so that the whole
        // chain of additions concatenates strings, starting from its left end.
        help += std::string(i == 0 ? "" : ", ") + plan::kSizeUnits[i].name + " (" +
                plan::kSizeUnits[i].meaning + ")";
    }
    help += ", ou un préréglage : ";
    for (size_t i = 0; i < plan::kSizePresetCount; ++i) {
        help += std::string(i == 0 ? "" : ", ") + plan::kSizePresets[i].name + " (" +
                plan::kSizePresets[i].meaning + ", " + std::to_string(plan::kSizePresets[i].bytes) +
                " octets dont " + std::to_string(plan::kSizePresets[i].reserved) +
                " au système de fichiers)";
    }
    help += ". NxTAILLE (2xcd80) : un film en N fichiers, un par disque.";
    return help;
}

// The footer is literal text, and nothing ties its figures to the constants in the code. When the
// reserved sector counts in plan_input.cpp change, the paragraph on discs must change with them
// (180 x 2048 = 368640, 423 x 2048 = 866304), and likewise the formulas when the container model
// does. Adjacent literals join without a separator, so each line but the last ends with its own
// newline.
const char kFooter[] =
    "Débits en kbit/s de 1024 bits, l'unité du calculateur. Le débit vidéo est le budget\n"
    "exact en bits (taille - système de fichiers - marge - annexes - surcoût - audio)\n"
    "divisé par la durée, arrondi au kbit/s inférieur ; en Mo, minutes entières, audio en k\n"
    "et --container none, ce sont les chiffres de la fenêtre Morvadine.\n"
    "\n"
    "Tailles : B ou o (octet), kB ou ko (10^3), KiB ou Ko (2^10), MB (10^6), MiB ou Mo\n"
    "(2^20), GB (10^9), GiB ou Go (2^30) ; virgule ou point décimal (1,5Go), sans espace.\n"
    "\n"
    "Disques : cd74, cd80 et cd90 laissent 180 secteurs de 2048 octets (368 640 octets) à\n"
    "ISO 9660 + Joliet comme genisoimage -J l'écrit (zone système 16, descripteurs,\n"
    "tables de chemins et racines des deux jeux de noms, remplissage final 150) ; dvd5 et\n"
    "dvd9 en laissent 423 (866 304 octets) à UDF avec ISO 9660 et Joliet comme\n"
    "genisoimage -J -udf l'écrit (256 premiers secteurs et l'ancre, structures et entrée\n"
    "du film, remplissage 150, ancre finale), plus un secteur par autre fichier. Un fichier\n"
    "annexe (--extra, sous-titres à côté d'un AVI) y prend des secteurs entiers. --margin\n"
    "retire en plus sa marge de chaque disque ou fichier.\n"
    "\n"
    "Surcoût par fichier (--container, --muxer). Paquets audio d'une piste = arrondi\n"
    "supérieur de (échantillons + délai du codeur) / échantillons par paquet : mp3 1152\n"
    "(576 sous 32 kHz) et 1105, ac3 1536 et 256, aac 1024 et 1024, pcm 1024 et 0.\n"
    "  AVI, ffmpeg (par défaut) :\n"
    "    en-têtes = 5754 + 8 + somme des pistes (4212 + strf : mp3 30, ac3 18, aac 24, pcm 16)\n"
    "    blocs    = images + paquets audio, + 1 bloc vidéo vide quand le délai de la\n"
    "               première piste fait une demi-image ou plus\n"
    "    blocs jusqu'à 1 Gio : 24 x blocs ; au-delà (OpenDML, segments de 1 Gio) :\n"
    "      32 x blocs du premier Gio + 16 x autres blocs + 32 x flux x segments\n"
    "      + 24 x (segments - 1)\n"
    "    bourrage = images / 2 + blocs audio de taille impaire (mp3 : selon sa taille\n"
    "               moyenne ; aac : la moitié ; ac3 et pcm : aucun)\n"
    "  AVI, virtualdub (d'après son format, non mesuré) :\n"
    "    en-têtes = 4620 + somme des pistes (4212 + strf), au multiple de 2048 supérieur, + 8\n"
    "    blocs    = images + pistes x arrondi supérieur (images / --interleave, ou durée /\n"
    "               --interleave Nms) ; mêmes coûts\n"
    "               par bloc, OpenDML et bourrage\n"
    "  MKV, mkvmerge (par défaut) :\n"
    "    en-têtes = 5856 + pistes audio (mp3 437, ac3 433, aac 441, pcm 445)\n"
    "               + 417 par piste de sous-titres\n"
    "    grappes  = une à chaque image clé (--keyint) et toutes les 5 s ; chacune\n"
    "               4 + taille EBML + 2 + octets de son horodatage\n"
    "    vidéo    = images x (1 + taille EBML + 4) + 6 ; repères 19 par image clé\n"
    "    audio    = blocs de 8 trames lacées, recommencés à chaque grappe :\n"
    "               blocs x (1 + taille EBML + 5 + tailles lacées, nulles si les trames\n"
    "               sont égales)\n"
    "    sous-titres = 36 par entrée (bloc et repère)\n"
    "  MKV, ffmpeg :\n"
    "    en-têtes = 657 + 160 par piste audio + 150 par piste de sous-titres ; mêmes\n"
    "    grappes ; un bloc par paquet : 1 + taille EBML + 4 ; repères 20 par image clé ;\n"
    "    16 par sous-titre\n"
    "  MP4, ffmpeg :\n"
    "    en-têtes = 258 + 527 (vidéo) + pistes audio 289 + (mp3 148, ac3 111, aac 158)\n"
    "    tables   = stss 4 par image clé, stsz 4 par image et par paquet audio de taille\n"
    "               variable, stco 4 par bloc (8 au-delà de 4 Gio), stsc 12 par\n"
    "               changement du nombre de paquets d'un bloc au suivant ; un bloc par\n"
    "               suite de paquets d'une piste dans l'ordre de décodage, 1 Mio au plus\n"
    "    sous-titres mov_text = 388 + 14 x (2 x entrées + 1) + 12 x (entrées + 1)\n"
    "               + 8 x entrées\n"
    "  Sous-titres donnés par leur taille : une entrée par 80 octets, dont 35 de numéro\n"
    "  et d'horaires.\n"
    "\n"
    "Sens inverse : --rate (débit vidéo) au lieu de --size donne la taille du fichier et\n"
    "les disques qu'il lui faut.\n"
    "\n"
    "Sortie : le plan à lire, ou avec --json un objet JSON (schéma morvadine-plan/1,\n"
    "décrit dans le README). Statut 0 : plan possible ; 2 : valeur refusée ou plan\n"
    "impossible (l'option et la raison sur la sortie d'erreur).\n"
    "\n"
    "Exemple : morvadine-plan --size 2xcd80 --duration 1:59:30 --audio 128kbps --container avi";

// Writes one line such as "morvadine-plan : --size : reason" and hands back the exit status, so
// that a caller can return its result directly. Command-line errors, values refused by the planner
// and impossible plans all end here, which keeps their messages in one form.
int refuse(const std::string& option, const std::string& reason) {
    std::cerr << kProgram << " : " << option << " : " << reason << "\n";
    return kStatusRefused;
}

// Declares the options, parses the command line, copies the texts into plan::Options, then builds,
// prints and judges the plan. The values stay text throughout: CLI11 checks only that the options
// exist and have their arguments, and buildRequest() receives the strings. The result is the exit
// status, and exceptions other than CLI11's parse errors and InputError pass through to main().
int run(int argc, char** argv) {
    CLI::App app(
        "Le plan d'un encodage DivX : débits, résolution, indice de qualité et "
        "résolutions voisines.",
        kProgram);
    // Replaces CLI11's own formatter, whose headings are in English, before the help can be asked
    // for.
    app.formatter(std::make_shared<plan::cli::FrenchFormatter>());
    app.set_help_flag("-h,--help", "Affiche cette aide et se termine");
    app.footer(kFooter);
    // Arguments that name no option are refused by explain(), in French.
    app.allow_extras();

    // These strings receive the options that may be given once. CLI11 keeps references to them and
    // fills them during parse(), so they must live until then. Most cannot be bound to the fields
    // of Options directly, since those must also tell "not given" from "given"; the lists, --divx
    // and --container have no such need and are bound to the fields themselves.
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
    std::string muxer;
    std::string keyInterval;
    std::string margin;
    std::string rate;
    std::string sourceWidth;
    bool json = false;

    // Not marked as required, because --rate can stand in for it; CLI11 therefore accepts a
    // command line without either. No Option pointer is kept: left out, the size is simply an
    // empty string.
    app.add_option("--size", size, sizeHelp())->type_name("TAILLE");
    // The pointer is kept, here and for the other options held that way, because only the option's
    // count() can say after parsing whether it appeared on the command line.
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
    // default_str() changes only what the help displays. The value used when the option is absent
    // is the one options.divx is initialised with, so the two have to agree; the same goes for
    // --container below.
    app.add_option("--divx", options.divx, "Codec : 3 (DivX 3) ou 4 (DivX 4, débit x 1,024)")
        ->type_name("3|4")
        ->default_str("3");
    app.add_option("--audio", options.audio,
                   "Une piste audio par son débit : 128k (kbit/s de 1024 bits, comme le "
                   "calculateur), 128kbps (1000 bits/s) ou 128000bps ; répétable")
        ->type_name("DÉBIT")
        ->take_last()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Tracks given by rate and tracks given by file land in two separate lists, so their relative
    // order on the command line is lost. That is why the help of --audio-codec fixes the order:
    // with "--audio-file a --audio 128k --audio-codec ac3 --audio-codec mp3", ac3 belongs to the
    // 128k track.
    app.add_option("--audio-file", options.audioFiles,
                   "Une piste audio par la taille de son fichier déjà encodé ; répétable")
        ->type_name("FICHIER")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--audio-codec", options.audioCodecs,
                   "Codec des pistes audio : mp3 (par défaut), ac3, aac ou pcm ; une valeur pour "
                   "toutes les pistes, ou une par piste dans l'ordre (--audio puis --audio-file)")
        ->type_name("CODEC")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--audio-sample-rate", options.audioSampleRates,
                   "Fréquence d'échantillonnage des pistes audio : 48000 (par défaut), 44100, "
                   "44,1k ; une pour toutes ou une par piste")
        ->type_name("HZ")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // Whether the argument is a file or a size is not decided here: the text is stored as typed,
    // and CLI11 is not asked to check that a file exists. The same holds for --extra.
    app.add_option("--subtitles", options.subtitles,
                   "Une piste de sous-titres : un fichier SubRip (ses entrées comptées) ou une "
                   "taille (12Ko) ; dans un MKV ou un MP4 son texte va dans le fichier, à côté "
                   "d'un AVI le fichier entier va sur le disque ; répétable")
        ->type_name("FICHIER|TAILLE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--extra", options.extras,
                   "Un autre fichier sur le disque (jaquette, fichier .nfo), par le fichier ou "
                   "sa taille ; répétable")
        ->type_name("FICHIER|TAILLE")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_option("--container", options.container,
                   "Conteneur : none (pas de surcoût, les chiffres de la fenêtre), avi, mkv ou "
                   "mp4 (surcoût du multiplexeur, voir plus bas)")
        ->type_name("avi|mkv|mp4|none")
        ->default_str("none");
    CLI::Option* muxerOption =
        app.add_option("--muxer", muxer,
                       "Multiplexeur : ffmpeg (avi, mkv, mp4 ; par défaut pour avi et mp4), "
                       "virtualdub (avi) ou mkvmerge (mkv, par défaut)")
            ->type_name("MULTIPLEXEUR");
    CLI::Option* interleaveOption =
        app.add_option(
               "--interleave", interleave,
               "virtualdub : un bloc audio toutes les N images, un nombre entier (par défaut 1), "
               "ou toutes les N millisecondes (500ms)")
            ->type_name("IMAGES");
    CLI::Option* keyOption =
        app.add_option("--keyint", keyInterval,
                       "Images d'une image clé à la suivante (par défaut 250) : les grappes et "
                       "repères MKV, la table stss MP4")
            ->type_name("IMAGES");
    CLI::Option* marginOption =
        app.add_option("--margin", margin,
                       "Marge de sécurité sur chaque disque ou fichier : une taille (5Mo) ou un "
                       "pourcentage (1,5%)")
            ->type_name("TAILLE|N%");
    CLI::Option* rateOption =
        app.add_option("--rate", rate,
                       "Sens inverse : le débit vidéo en kbit/s de 1024 bits, au lieu de --size ; "
                       "le plan donne la taille du fichier et les disques qu'il lui faut")
            ->type_name("KBITS");
    CLI::Option* sourceOption =
        app.add_option("--source-width", sourceWidth,
                       "Largeur de l'image source (par défaut 720, celle d'un DVD) : un plan plus "
                       "large est signalé")
            ->type_name("PIXELS");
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

    // The arguments as typed, without the program's name, for explain() to consult when parsing
    // fails. The min() covers an empty argv: with argc 0 the range is empty instead of starting
    // past its end.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    try {
        app.parse(argc, argv);
        // With extras allowed, parse() does not complain about stray words and only collects them.
        // Throwing the error here sends them through the same handler as the other parse errors,
        // and must come before anything is computed.
        if (!app.remaining().empty()) {
            throw CLI::ExtrasError(kProgram, app.remaining());
        }
    } catch (const CLI::CallForHelp& help) {
        // Asking for help also arrives as an exception. CallForHelp derives from ParseError, so
        // its handler has to stand first, or --help would be reported as a refusal. exit() prints
        // the help and returns 0.
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        // The error alone carries CLI11's English wording; explain() turns it into the option at
        // fault and a French reason.
        const plan::cli::Refusal refusal = plan::cli::explain(error, app, args);
        return refuse(refusal.option, refusal.reason);
    }

    options.size = size;
    // Goes by the option's count and not by its text, so that an option given with an empty value
    // stays distinct from one left out: --fps "" yields an optional holding an empty string, which
    // can still be refused, while no --fps yields nothing and leaves the default to apply.
    auto given = [](const CLI::Option* option, const std::string& value) {
        return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    // These copies must follow parse(), which fills both the strings and the counts. A new
    // single-valued option needs its line here too, or its value would be parsed and then ignored.
    options.duration = given(durationOption, duration);
    options.frames = given(framesOption, frames);
    options.fps = given(fpsOption, fps);
    options.info = given(infoOption, info);
    options.format = given(formatOption, format);
    options.interleave = given(interleaveOption, interleave);
    options.quality = given(qualityOption, quality);
    options.ratio = given(ratioOption, ratio);
    options.fixed = given(fixedOption, fixed);
    options.muxer = given(muxerOption, muxer);
    options.keyInterval = given(keyOption, keyInterval);
    options.margin = given(marginOption, margin);
    options.rate = given(rateOption, rate);
    options.sourceWidth = given(sourceOption, sourceWidth);

    try {
        // Both calls may throw InputError, and they finish before anything is written, so a
        // refused value leaves standard output empty.
        const plan::Plan result = plan::makePlan(plan::buildRequest(options));
        // The report is printed even when the plan has a problem, so a reader of the JSON must
        // look at the exit status as well. The flush puts it out ahead of the warnings when both
        // streams go to one terminal.
        std::cout << (json ? plan::jsonReport(result) : plan::textReport(result)) << std::flush;
        // Warnings go to standard error, which keeps the JSON on standard output parseable, and
        // they leave the exit status unchanged.
        for (const std::string& warning : result.warnings) {
            std::cerr << kProgram << " : attention : " << warning << "\n";
        }
        // An impossible plan is not an exception: makePlan() returns it with its figures, the
        // reason and the option to blame. It shares status 2 with refused input.
        if (!result.problem.empty()) {
            return refuse(result.problemOption, result.problem);
        }
        return 0;
    } catch (const plan::InputError& error) {
        return refuse(error.option(), error.reason());
    }
}

}  // namespace

// Keeps exceptions from leaving the program, which would end it through std::terminate() without
// an exit status of its own choosing.
int main(int argc, char** argv) {
    // What run() does not report itself (memory, a stream that fails) still
    // ends the program with a message and status 1.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        // Prints the C strings directly, without building a std::string, which matters when the
        // exception is itself a failed allocation.
        std::fprintf(stderr, "%s : %s\n", kProgram, error.what());
    } catch (...) {
        // Reached for a thrown object that does not derive from std::exception and so has no
        // what() to print.
        std::fprintf(stderr, "%s : échec inattendu\n", kProgram);
    }
    // Only the two handlers above lead here, since the try block returns run()'s status.
    return 1;
}
