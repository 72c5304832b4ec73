// The ways a prepared engine can work: region passes or the sweep, with the machine's own
// kernels or the portable ones. Every one gives the bytes of the plain passes.
#pragma once
#include <cstddef>
#include <vector>

#include "engine/engine.h"

struct EngineVariant {
  const char* name;
  EngineOptions options;
};

inline std::vector<EngineVariant> EngineVariants(std::size_t stepLength = 0) {
  std::vector<EngineVariant> variants = {{"region passes", {}}, {"portable region passes", {}},
                                         {"sweep", {}}, {"portable sweep", {}}};
  for (EngineVariant& v : variants) v.options.stepLength = stepLength;
  variants[1].options.portable = variants[3].options.portable = true;
  variants[2].options.sweepOnly = variants[3].options.sweepOnly = true;
  return variants;
}
