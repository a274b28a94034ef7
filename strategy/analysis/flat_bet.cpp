#include "analysis/flat_bet.h"

namespace tidewell::analysis {

engine::RunSetting flat_bet(const engine::RunSetting& setting) {
  engine::RunSetting flat = setting;
  // Every even-chance area pays alike, so a mode that moves between them walks as one
  // area does; a fixed one needs no board at start-up.
  if (setting.ultimate || !rules::area_of(setting.target)) flat.target = rules::Watch::red;
  flat.ultimate = false;
  flat.candidates.clear();
  flat.wait_n = 0;
  flat.dummy_every = 0;
  flat.dummy_type.reset();
  // The progression doubles a lost stake and adds the increment: less one base unit, the
  // base unit stays the stake.
  flat.increment_unit = -setting.base_unit;
  return flat;
}

}  // namespace tidewell::analysis
