#pragma once
// The starter content: what the content-driven modules need on a fresh install, all of
// it generated (the same bytes on every run) and laid out under the content folder
// (engine/content/ContentFolder.h) the way the modules look for it:
//
//   tonewheels/rotavox760.wav   the rotary speaker's response table (ConvolutionRotavox)
//   tonewheels/organ.wheels     tonewheel recordings with leakage (TonewheelOrgan)
//   Noises/                     the drum synthesizer's noise library: noise bands, open
//                               hats, rides and cymbals (DrumSynth)
//   Content/<Instrument>/<Model>.zdss, .zdsm
//                               a kit and its macros for every drum model (DrumSynth)
//   Instruments/                multi-sampled, looped instruments with SFZ maps in WAV,
//                               AIFF and CAF files (Sampler), and the plucked string's
//                               excitations (PhysicalModel)
//   Loops/                      loops at 120 bpm (Stretcher, SlicePlayer) and a record
//                               to scratch (Scratcher)
#include <string>
#include <vector>

#include "tools/contentgen/AudioFiles.h"

namespace contentgen {

// Writes the starter content under the folder (made when missing). The relative paths
// written go to files (in the order written); false with a reason when a file could not
// be written.
bool writeStarterContent(const std::string& folder, std::vector<std::string>* files, std::string& error);

// The content paths that modules load by a fixed name (relative to the content folder):
// the rotary speaker's table and the drum synthesizer's noise library.
std::vector<std::string> fixedContentPaths();

// The drum kits: "Content/<Instrument>/<Model>" for every model (add ".zdss"/".zdsm").
std::vector<std::string> drumKitPaths();

// The starter instruments and loops by the module that plays them.
struct StarterPiece {
    const char* module; // "Sampler", "PhysicalModel", "Scratcher", "Stretcher", "SlicePlayer", "TonewheelOrgan"
    const char* path;
};
std::vector<StarterPiece> starterPieces();

// The plucked string's excitations as Instruments/PluckExciter holds them: the soft pick
// (velocities below 80) or the hard one.
InstrumentSample pluckExcitation(bool hard);

} // namespace contentgen
