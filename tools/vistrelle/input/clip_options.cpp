// The flags of the commands that make a clip: `pack`, `build` and the
// studio's runs take the same frames, imports and settings.
#include "input/clip_options.hpp"

#include <string>

namespace vistrelle::cli {

// Binds the arguments straight to fields of `o`, which CLI11 fills when the command line is
// parsed, so `o` must live at least that long. Only the conversion to the field's type happens
// there; ranges and the text of pairs are checked later by MergeSettings. An optional field left
// empty means the flag was not given.
void AddClipOptions(CLI::App* sub, ClipOptions& o, bool framesRequired, const std::string& identityHelp) {
  auto* frames = sub->add_option(
      "frames", o.inputs,
      "PNG frames in order, or one folder of them (natural order), or one animated GIF, APNG or WebP, "
      "or one sprite sheet's JSON (Aseprite json-hash/json-array, TexturePacker JSON hash/array), or one "
      "Aseprite (.ase, .aseprite) or Piskel (.piskel) file, or "
      "one folder that extract wrote (packs back byte for byte)");
  if (framesRequired) frames->required();
  sub->add_option("--tag", o.tag,
                  "a sprite sheet's or Aseprite file's frame tag: pack only its frames, in its direction");
  // A vector option would otherwise go on taking the words after its value, so `--only-layer Ink
  // hero.ase` would take the file as a second layer.
  sub->add_option("--only-layer", o.onlyLayers,
                  "an Aseprite or Piskel file's layer (by name or Group/Layer path): compose only these, hidden or "
                  "not (repeat the flag)")
      ->allow_extra_args(false);
  sub->add_option("--name", o.name, "the clip's display name (also the module's file name)");
  sub->add_option("--settings", o.settings, "clip settings (JSON); flags override it");
  // The comma splits one value into several, so 100,50,80 fills `delays` with three numbers, while
  // in `--delay 100 50` the 50 falls to the frames argument, where PackClipInputs looks for it.
  CLI::Option* delay =
      sub->add_option("--delay", o.delays,
                      "delay in milliseconds: one for every frame (--delay 80), or one per frame as a comma list "
                      "(--delay 100,50,80). Default: the settings' \"Delay\", an animation's own, else 80 ms "
                      "(a folder of PNG frames without --delay plays at 80 ms)")
          ->delimiter(',')
          ->allow_extra_args(false);
  // Both flags end up in the same delay list, so giving the two together is a parse error rather
  // than a silent choice.
  sub->add_option("--fps", o.fps, "frames a second, another way to give one delay (--fps 12 is --delay 83)")
      ->excludes(delay);
  sub->add_option("--layer", o.layer, "the clip's layer");
  sub->add_option("--repeat-offset-x", o.repeatOffsetX, "repeat offset along X");
  sub->add_option("--repeat-offset-y", o.repeatOffsetY, "repeat offset along Y");
  sub->add_option("--position", o.positions, "X,Y of a frame on the canvas (repeat for every frame)")
      ->allow_extra_args(false);
  sub->add_option("--canvas", o.canvas, "WxH canvas; frames of different sizes need one");
  sub->add_option("--company", o.company, "company name for the Windows version block" + identityHelp);
  sub->add_option("--copyright", o.copyright, "copyright line for the Windows version block" + identityHelp);
  sub->add_option("--threads", o.threads, "frames encoded at once (0: one per idle core)");
}

}  // namespace vistrelle::cli
