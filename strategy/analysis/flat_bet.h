// The flat-bet baseline of a setting: its base unit on one even-chance area every spin,
// with the same goal and loss lines, and nothing else: no waiting, no dummies, no
// progression. What the player would get without the strategy, a plain random walk.
//
// It is played by the run core itself, so a stake that would cross the loss line is cut
// as the strategy cuts it and a zero on a French table gives half back as it does.
#pragma once

#include "engine/run_core.h"

namespace tidewell::analysis {

engine::RunSetting flat_bet(const engine::RunSetting& setting);

}  // namespace tidewell::analysis
