// The ways a prepared engine can work: region passes or the sweep, with the machine's own
// kernels or the portable ones. Every one gives the bytes of the plain passes.
#pragma once
#include <cstddef>
#include <vector>

#include "engine/engine.h"

struct NamedVariant {
  const char* name;
  EngineVariant variant;
};

inline std::vector<NamedVariant> EngineVariants(std::size_t stepLength = 0) {
  std::vector<NamedVariant> variants = {
      {"region passes", {}}, {"portable region passes", {}}, {"sweep", {}}, {"portable sweep", {}}};
  for (NamedVariant& v : variants) v.variant.stepLength = stepLength;
  variants[1].variant.portable = variants[3].variant.portable = true;
  variants[2].variant.sweepOnly = variants[3].variant.sweepOnly = true;
  return variants;
}
