// The failure behind an answered failure number. Six methods answer a failure
// instead of raising it, with its number alone; a host that reports such an
// answer (gatekin call --strict) takes the whole failure from here.
#ifndef GATEKIN_FOUNDATION_ANSWERED_H_
#define GATEKIN_FOUNDATION_ANSWERED_H_

#include <cstdint>
#include <optional>

#include "gatekin/error.h"

namespace gatekin {

// Keeps e as this thread's answered failure, in place of any before it, and
// returns its number for the method to answer.
int32_t Answered(const ComponentError& e);

// This thread's answered failure, which is then forgotten; nullopt when no
// method has answered one since the last take.
std::optional<ComponentError> TakeAnswered();

}  // namespace gatekin

#endif  // GATEKIN_FOUNDATION_ANSWERED_H_
