#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Raised by Noyau::calculer and Noyau::chargerInfo when their inputs give no
// meaningful result. The message names the operation, the offending value and
// why it was refused. The engine's other operations never raise it: they report
// their failures as diagnostic lines on the standard streams.
class NoyauError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arithmetic of Noyau::calculer from the video rate on, for calculer and for
// any other planner that must give the calculator's figures to the bit. Single
// precision throughout, in the order calculer uses. Stateless; any thread.
namespace engine {

// The frame rate of the computation for a format name: "PAL" 25, "NTSC 29.97"
// 29.97 and "NTSC 23.976" 23.976; 0 for any other name.
float frameRateOf(const std::string& format);

// The quality index aimed at by a quality name: "Optimale" 0.30, "Bonne" 0.25,
// "Moyenne" 0.20 and "Faible" 0.15; 0 for any other name.
float targetIndexOf(const std::string& qualite);

// The encoder's bit rate in kbit/s for a video rate of `videoRate` kbit/s: the
// rate itself for DivX 3, the rate times 1.024 for DivX 4.
float videoBitrate(std::int64_t videoRate, bool divX3);

// `value` moved to a multiple of 16: the remainder, with the sign of the value,
// is dropped below 8 and made up to 16 from 8 on. Raises NoyauError, naming
// `what`, when the result is beyond the integer range.
int snapTo16(int value, const char* what);

// A picture size with its rating.
struct Image {
    int largeur = 0;
    int hauteur = 0;
    // largeur / hauteur; not-a-number for a height of 0.
    float ratioFinal = 0.0f;
    // Video bits per pixel and frame; not-a-number when the pixel rate is 0.
    float indice = 0.0f;
    // "largeur x hauteur", as the window shows it.
    std::string resolution;
};

// The rating of a size the user fixed: `largeur` and `hauteur` are kept as
// they are.
Image noterImage(float bitrate, float frameRate, int largeur, int hauteur);

// The size that gives the index `targetIndex` at the aspect ratio `ratio` for
// `bitrate` kbit/s at `frameRate` images a second, each side snapped to a
// multiple of 16, with its rating. A bit rate of 0 or below gives 0 x 0.
// Raises NoyauError when a side is beyond the integer range.
Image determinerImage(float bitrate, float frameRate, float targetIndex, float ratio);

}  // namespace engine

// The calculator's engine: every input the user gives the calculator, every
// result it computes, the paths of the external tools, and the operations on
// them (the computation, the settings file "morvadine.ini" in the working
// directory, the source information file, the frame-server script and the
// starting of the tools).
//
// The calculator window owns exactly one engine for its whole life and calls it
// from its event thread only; the engine takes no locks. Texts are UTF-8 inside
// the engine and are converted to and from the locale's character set where
// they cross a file or a standard stream. Setters store their argument
// unchanged and have no other effect; results change only when calculer or
// chargerInfo runs.
class Noyau {
public:
    // Sets every field to its default and reads the seven tool paths from the
    // settings file; without the file, writes one line per path on standard
    // output and leaves the paths empty.
    Noyau();

    int getAudio1() const { return Audio1; }
    void setAudio1(int value) { Audio1 = value; }
    int getAudio2() const { return Audio2; }
    void setAudio2(int value) { Audio2 = value; }
    std::string getAvisynth() const { return Avisynth; }
    void setAvisynth(const std::string& value) { Avisynth = value; }
    std::string getAVSTool() const { return AVSTool; }
    void setAVSTool(const std::string& value) { AVSTool = value; }
    float getBitrate() const { return bitrate; }
    void setBitrate(float value) { bitrate = value; }
    int getCropBas() const { return CropBas; }
    void setCropBas(int value) { CropBas = value; }
    int getCropDroite() const { return CropDroite; }
    void setCropDroite(int value) { CropDroite = value; }
    int getCropGauche() const { return CropGauche; }
    void setCropGauche(int value) { CropGauche = value; }
    int getCropHaut() const { return CropHaut; }
    void setCropHaut(int value) { CropHaut = value; }
    std::string getD2V() const { return D2V; }
    void setD2V(const std::string& value) { D2V = value; }
    bool isDesentrelacer() const { return Desentrelacer; }
    void setDesentrelacer(bool value) { Desentrelacer = value; }
    bool isDivX3() const { return DivX3; }
    void setDivX3(bool value) { DivX3 = value; }
    int getDuree() const { return Duree; }
    void setDuree(int value) { Duree = value; }
    std::string getDVD2AVI() const { return DVD2AVI; }
    void setDVD2AVI(const std::string& value) { DVD2AVI = value; }
    std::string getFormat() const { return Format; }
    void setFormat(const std::string& value) { Format = value; }
    int getHauteur() const { return Hauteur; }
    void setHauteur(int value) { Hauteur = value; }
    std::string getIE() const { return IE; }
    void setIE(const std::string& value) { IE = value; }
    float getIndice() const { return indice; }
    void setIndice(float value) { indice = value; }
    int getLargeur() const { return Largeur; }
    void setLargeur(int value) { Largeur = value; }
    std::string getMPEG2DEC() const { return MPEG2DEC; }
    void setMPEG2DEC(const std::string& value) { MPEG2DEC = value; }
    std::string getQualite() const { return Qualite; }
    void setQualite(const std::string& value) { Qualite = value; }
    float getRatio() const { return Ratio; }
    void setRatio(float value) { Ratio = value; }
    float getRatioFinal() const { return RatioFinal; }
    void setRatioFinal(float value) { RatioFinal = value; }
    // Stores the integer as a value converted to float (2 becomes 2.0).
    void setRatioFinal(int value) { RatioFinal = static_cast<float>(value); }
    std::string getResolution() const { return Resolution; }
    void setResolution(const std::string& value) { Resolution = value; }
    bool isResolutionFixee() const { return ResolutionFixee; }
    void setResolutionFixee(bool value) { ResolutionFixee = value; }
    int getTaille() const { return Taille; }
    void setTaille(int value) { Taille = value; }
    std::string getVirtualdub() const { return Virtualdub; }
    void setVirtualdub(const std::string& value) { Virtualdub = value; }
    bool isVobSub() const { return VobSub; }
    void setVobSub(bool value) { VobSub = value; }
    std::string getVobSubFile() const { return VobSubFile; }
    void setVobSubFile(const std::string& value) { VobSubFile = value; }
    std::string getVobSubPath() const { return VobSubPath; }
    void setVobSubPath(const std::string& value) { VobSubPath = value; }

    // Computes bitrate, indice, RatioFinal and Resolution, and in determined
    // mode (ResolutionFixee false) also Largeur and Hauteur. Raises NoyauError,
    // with no field changed, for a duration of 0, a format without a frame
    // rate, in determined mode a quality without a target or a ratio of 0, in
    // fixed mode a width or height of 0, and for a width or height beyond the
    // integer range. With a zero or negative video rate in determined mode the
    // resolution is 0 x 0 and indice and RatioFinal are not-a-number.
    void calculer();

    // Reads the TV system and the frame count from the information file at
    // `path` and stores them as Format and Duree (minutes, halves rounded up).
    // Format is replaced first, unconditionally; NoyauError is raised, with
    // Duree unchanged, when the frame count is missing or not a number or the
    // TV system is neither "PAL" nor "NTSC".
    void chargerInfo(const std::string& path);

    // Store the path in MPEG2DEC, Avisynth or VobSubPath, then rewrite the
    // settings file. A rewrite that fails is a diagnostic on standard error;
    // the field keeps its new value. A path that the locale's character set
    // cannot hold is refused with a diagnostic, the field and the file
    // unchanged (also for enregistrerLettre and the lancer operations).
    void memoriserMPEG2DEC(const std::string& path);
    void memoriserAvisynth(const std::string& path);
    void memoriserVobSubPath(const std::string& path);
    // Stores the path in D2V only; the settings file is not touched.
    void memoriserD2V(const std::string& path);
    // Stores the text unchanged in IE, then rewrites the settings file.
    void enregistrerLettre(const std::string& lettre);

    // Writes the frame-server script to `path` from the current field values.
    // A failure is a diagnostic on standard error; an existing file at `path`
    // is then left as it was.
    void enregistrerAVS(const std::string& path);

    // Start the program file at `path` with no arguments, without waiting for
    // it; only when it started, store the path in DVD2AVI, Virtualdub or
    // AVSTool and rewrite the settings file. A Windows executable is started
    // through wine when wine is on PATH. A start that fails is a diagnostic on
    // standard error, with the field and the settings file unchanged.
    void lancerDVD2AVI(const std::string& path);
    void lancerVirtualdub(const std::string& path);
    void lancerAVSTool(const std::string& path);

private:
    void chargerParametres();
    std::string trouverChamp(const std::string& key, const std::string& fileName);
    void enregistrerParametres();
    std::string trouverInfo(const std::string& key, const std::string& fileName);
    bool lancer(const std::string& path);
    // Stores `value` in `field` and rewrites the settings file; a value that
    // the locale's character set cannot hold is refused with a diagnostic
    // naming it, and the field keeps its previous value.
    void memoriser(std::string& field, const std::string& value, const char* operation);

    int Audio1 = 128;
    int Audio2 = 0;
    int CropBas = 0;
    int CropHaut = 0;
    int CropGauche = 0;
    int CropDroite = 0;
    std::string D2V;
    bool Desentrelacer = false;
    bool DivX3 = true;
    int Duree = 0;
    std::string DVD2AVI;
    std::string Format = "PAL";
    std::string Qualite = "Optimale";
    float Ratio = 2.35f;
    int Taille = 645;
    std::string Virtualdub;
    std::string AVSTool;
    bool ResolutionFixee = false;
    float bitrate = 0.0f;
    float indice = 0.0f;
    int Largeur = 0;
    int Hauteur = 0;
    float RatioFinal = 0.0f;
    std::string Resolution;
    std::string MPEG2DEC;
    std::string Avisynth;
    bool VobSub = false;
    std::string VobSubPath;
    std::string VobSubFile;
    std::string IE;
};
