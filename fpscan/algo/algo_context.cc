/*
 * Creates algorithm contexts and deletes them, reporting short memory by nullptr and a null
 * argument by a code.
 */
#include "fpscan/algo/algo_context.h"

#include <new>

namespace qz::fpalgo {

AlgoContext* CreateAlgoContext() { return new (std::nothrow) AlgoContext(); }

int32_t FreeAlgoContext(AlgoContext* context) {
  if (context == nullptr) return kAlgoMissingArgument;
  delete context;
  return kAlgoOk;
}

}  // namespace qz::fpalgo
